#pragma once
// A shared library opened at run time, for code that only some work needs:
// a launch then does not pay for loading and relocating it. An opened library
// stays loaded for the life of the process, since functions and objects it
// made may be in use until the end; the handle is therefore never closed.

#include <filesystem>
#include <optional>

namespace veltrane::platform {

class SharedLibrary {
public:
    // The library at a path, or by file name from the loader's search path
    // (e.g. "libheif.so.1"); none when it cannot be loaded.
    static std::optional<SharedLibrary> open(const std::filesystem::path& file);

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

    template <typename Function> Function* function(const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) { }

    void* handle_;
};

} // namespace veltrane::platform
