/*
 * Ties a scratch folder to an object's lifetime, and adds helpers that run shell commands and move
 * whole files as raw bytes. readFile returns an empty string for a file it cannot open.
 */
#include "tests/support/TemporaryDirectory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace veltrane::testing {

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(std::filesystem::temp_directory_path()) { }

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& base)
{
    // mkdtemp makes the folder with mode 0700.
    std::string pattern = (base / "veltrane-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern must be writable and holds the
    // real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool runTool(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) {
        ADD_FAILURE() << "command failed: " << command;
        return false;
    }
    return true;
}

bool toolAvailable(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace veltrane::testing
