#pragma once
// A shared library opened at run time, for libraries that only some work needs
// (libheif with its codecs, libcrypto): linking them would make every process
// pay for their relocations and static initialisers at start-up.
//
// Only a fixed soname is ever loaded ("libheif.so.1"), found by the dynamic
// linker's usual search; a name with a slash, which dlopen would take as a path,
// is refused.

#include <string>
#include <utility>

namespace veltrane::platform {

class SharedLibrary {
public:
    // Opens the library with every symbol bound now and none made global. An
    // unusable name or a library that cannot be loaded gives an empty object
    // whose error() says why; nothing is thrown.
    explicit SharedLibrary(const char* soname) noexcept;
    // Closes the library: no function taken from it may be called afterwards.
    ~SharedLibrary();

    SharedLibrary(SharedLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_))
    {
    }
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool isLoaded() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return isLoaded(); }
    // Why the library or the last symbol asked for could not be had.
    const std::string& error() const noexcept { return error_; }

    // The address of a symbol, or null when the library is not loaded or lacks it.
    void* symbol(const char* name) noexcept;

    // A function by name as the pointer type F (typically decltype(&::name)).
    template <class F>
    F function(const char* name) noexcept
    {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace veltrane::platform
