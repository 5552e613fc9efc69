/*
 * Moves a file to the desktop Trash through GIO functions looked up at run time. The first
 * moveToTrash call loads them through openGio, and later calls reuse the same table; every failure
 * leaves as a PlatformError that names the file.
 */
#include "Platform/system/Trash.h"

#include <memory>
#include <optional>
#include <type_traits>

#include <gio/gio.h>

#include "Platform/system/PlatformError.h"
#include "Platform/system/SharedLibrary.h"

namespace veltrane::platform::trash {

namespace {

// GIO is opened on the first move rather than linked: with GObject and its own
// dependencies it would cost every launch its loading, for a rare action.
struct Gio {
    decltype(&::g_file_new_for_path) g_file_new_for_path = nullptr;
    decltype(&::g_file_trash) g_file_trash = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;
};

std::optional<Gio> openGio()
{
    const auto library = SharedLibrary::open("libgio-2.0.so.0");
    if (!library)
        return std::nullopt;
    // GObject's and GLib's functions are found through GIO's own dependencies.
    Gio gio;
    gio.g_file_new_for_path =
        library->function<std::remove_pointer_t<decltype(&::g_file_new_for_path)>>("g_file_new_for_path");
    gio.g_file_trash = library->function<std::remove_pointer_t<decltype(&::g_file_trash)>>("g_file_trash");
    gio.g_object_unref = library->function<std::remove_pointer_t<decltype(&::g_object_unref)>>("g_object_unref");
    gio.g_error_free = library->function<std::remove_pointer_t<decltype(&::g_error_free)>>("g_error_free");
    // All four functions are needed, so a single missing symbol counts as GIO being absent, and
    // moveToTrash never meets a null pointer in the table.
    if (!gio.g_file_new_for_path || !gio.g_file_trash || !gio.g_object_unref || !gio.g_error_free)
        return std::nullopt;
    return gio;
}

} // namespace

void moveToTrash(const std::filesystem::path& file)
{
    // Initialised once per process, including on failure: if GIO could not be loaded the first
    // time, later calls throw without trying again.
    static const std::optional<Gio> gio = openGio();
    if (!gio)
        throw PlatformError(PlatformError::Kind::ioFailure,
                            "Cannot move " + file.string() + " to the Trash: GIO could not be loaded.");
    // Drops the GFile reference on both the return and the throw.
    const std::unique_ptr<GFile, decltype(&::g_object_unref)> handle(gio->g_file_new_for_path(file.c_str()),
                                                                     gio->g_object_unref);
    GError* error = nullptr;
    if (gio->g_file_trash(handle.get(), nullptr, &error))
        return;
    // Copies the message, because g_error_free releases the text it points to.
    std::string reason = error ? error->message : "unknown reason";
    if (error)
        gio->g_error_free(error);
    throw PlatformError(PlatformError::Kind::ioFailure, "Cannot move " + file.string() + " to the Trash: " + reason);
}

} // namespace veltrane::platform::trash
