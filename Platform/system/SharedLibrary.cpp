/*
 * Loads libraries with their symbols resolved at once, so an unresolved function makes open()
 * return nothing instead of failing at a later call.
 */
#include "Platform/system/SharedLibrary.h"

#include <dlfcn.h>

namespace veltrane::platform {

std::optional<SharedLibrary> SharedLibrary::open(const std::filesystem::path& file)
{
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
        return SharedLibrary(handle);
    return std::nullopt;
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

} // namespace veltrane::platform
