#pragma once
#include <filesystem>
#include <string>

namespace veltrane::testing {

// A fresh folder (mode 0700) under the system's temporary directory, or under
// base, removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    explicit TemporaryDirectory(const std::filesystem::path& base);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command (fixture generation with ImageMagick, exiftool, heif-enc);
// fails the current test when it exits non-zero.
bool runTool(const std::string& command);
bool toolAvailable(const std::string& name);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

} // namespace veltrane::testing
