#include "Platform/system/Trash.h"

#include <memory>

#include <gio/gio.h>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform::trash {

void moveToTrash(const std::filesystem::path& file)
{
    const std::unique_ptr<GFile, decltype(&g_object_unref)> handle(g_file_new_for_path(file.c_str()), &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(handle.get(), nullptr, &error))
        return;
    std::string reason = error ? error->message : "unknown reason";
    if (error)
        g_error_free(error);
    throw PlatformError(PlatformError::Kind::ioFailure, "Cannot move " + file.string() + " to the Trash: " + reason);
}

} // namespace veltrane::platform::trash
