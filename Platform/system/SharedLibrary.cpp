#include "Platform/system/SharedLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace veltrane::platform {

namespace {

std::string lastError(const char* fallback)
{
    const char* message = dlerror();
    return message ? message : fallback;
}

} // namespace

SharedLibrary::SharedLibrary(const char* soname) noexcept
{
    try {
        if (!soname || !*soname || std::strchr(soname, '/')) {
            error_ = "Only a library's soname can be loaded, not a path.";
            return;
        }
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            error_ = lastError("The library could not be loaded.");
    } catch (...) {
        // Only the message could not be kept; the outcome stands.
    }
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        dlclose(handle_);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* SharedLibrary::symbol(const char* name) noexcept
{
    if (!handle_)
        return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        try {
            error_ = lastError("The library has no such symbol.");
            error_ += " (";
            error_ += name;
            error_ += ")";
        } catch (...) {
        }
    }
    return address;
}

} // namespace veltrane::platform
