#pragma once
// A shared library opened at run time, for libraries that only some work needs
// (libheif with its codecs, libcrypto): linking them would make every process
// pay for their relocations and static initialisers at start-up.
//
// Only a fixed soname is ever loaded ("libheif.so.1"), found by the dynamic
// linker's usual search; a name with a slash, which dlopen would take as a path,
// is refused.

#include <new>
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
    template <class F> F function(const char* name) noexcept { return reinterpret_cast<F>(symbol(name)); }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Opens soname for the rest of the process and fills a table of its functions
// with bind(table, library), which gives false when one is missing. Neither the
// library nor the table is ever released: what such libraries hand out (codec
// threads, exit handlers, handles pointing into their code) may still run while
// static destructors do. Null when the library or a function is missing, or
// memory is short.
template <class Table, class Bind> const Table* openForProcess(const char* soname, Bind bind) noexcept
{
    struct Loaded {
        Table table; // first, so the pointer kept is the allocation's own
        SharedLibrary library;
    };
    auto* loaded = new (std::nothrow) Loaded{Table{}, SharedLibrary(soname)};
    if (!loaded)
        return nullptr;
    if (!loaded->library || !bind(loaded->table, loaded->library)) {
        delete loaded; // nothing from it has been called yet
        return nullptr;
    }
    return &loaded->table;
}

} // namespace veltrane::platform

// For a bind function of openForProcess with parameters `table` and `library`
// and a local `bool complete`: takes the function `name`, typed after its
// declaration in the library's header, and notes when it is missing.
#define VELTRANE_BIND_FUNCTION(name)                         \
    table.name = library.function<decltype(&::name)>(#name); \
    complete = complete && table.name != nullptr;
