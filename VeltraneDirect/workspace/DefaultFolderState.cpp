/*
 * Turns a stored folder bookmark into a state that can be shown, and a chosen folder into stored
 * preferences. inspectDefaultFolder works on passed values and leaves the preferences alone;
 * resolveDefaultFolder feeds it from the store and writes back a renewed bookmark.
 * rememberDefaultFolder stores the bookmark and path that the other two start from. The bookmark
 * finds the folder, while the path serves just to notice that it has moved.
 */
#include "VeltraneDirect/workspace/DefaultFolderState.h"

#include <system_error>

#include "VeltraneApplicationServices/jobs/BinFolders.h"
#include "VeltraneApplicationServices/jobs/ExportVolumeRefusal.h"
#include "VeltraneApplicationServices/jobs/SecurityScopedBookmark.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

namespace {

// The span borrows the array's buffer, so it holds only while the array lives unchanged.
std::span<const std::uint8_t> bytesOf(const QByteArray& data)
{
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

} // namespace

Json DefaultFolderState::toJson() const
{
    return std::visit(
        [](const auto& state) -> Json {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, Available>) {
                Json values{{"url", FileURL::fromPath(state.url).toJson()}};
                json::putOptional(values, "movedFrom", state.movedFrom);
                return json::writeCase("available", std::move(values));
            } else if constexpr (std::is_same_v<State, Unavailable>) {
                return json::writeCase("unavailable", Json{{"_0", state.message}});
            } else {
                // Reached for NotSet, but a further alternative added to the variant would also
                // land here and be written as notSet without a compile error.
                return json::writeCase("notSet");
            }
        },
        value);
}

// The checks run in a fixed order and the first that fails picks the message: a folder in the Bin
// on a refused volume is reported as being in the Bin.
DefaultFolderInspection inspectDefaultFolder(const std::optional<QByteArray>& bookmark,
                                             const std::optional<QString>& rememberedPath,
                                             const DefaultFolderServices& services)
{
    if (!bookmark)
        return {DefaultFolderState::notSet(), std::nullopt};

    securityScopedBookmark::Resolved resolved;
    try {
        resolved = securityScopedBookmark::resolve(bytesOf(*bookmark));
    } catch (const EngineError&) {
        return {DefaultFolderState::unavailable(std::string(defaultFolderNotFoundMessage)), std::nullopt};
    }

    // rememberDefaultFolder stores its path in this same standard form, so the comparison below
    // sees a real move and not another spelling.
    const fs::path url = existingOutputNames::standardised(resolved.url);
    // Held until the inspection returns, whichever way.
    const SecurityScopedAccess access({url}, services.access);

    std::error_code error;
    // With an error code passed, a failed lookup gives false instead of throwing, and so is
    // reported as a folder that is gone.
    if (!fs::is_directory(url, error))
        return {DefaultFolderState::unavailable(std::string(defaultFolderGoneMessage)), std::nullopt};
    if (binFolders::contains(url))
        return {DefaultFolderState::unavailable(std::string(defaultFolderInBinMessage)), std::nullopt};
    if (std::optional<std::string> refusal = exportVolumeRefusal(url, services.publisher))
        return {DefaultFolderState::unavailable(std::move(*refusal)), std::nullopt};

    DefaultFolderInspection inspection;
    if (resolved.isStale) {
        try {
            inspection.refreshedBookmark = securityScopedBookmark::bookmarkData(url);
        } catch (const EngineError&) {
            // The old bookmark still found the folder; it stays as it is.
        }
    }
    std::optional<std::string> movedFrom;
    // Remembered as /a/Out and now found at /b/Out gives movedFrom "/a/Out"; without a remembered
    // path there is nothing to compare and movedFrom stays empty.
    if (rememberedPath && *rememberedPath != pathText(url))
        movedFrom = rememberedPath->toStdString();
    inspection.state = DefaultFolderState::available(url, std::move(movedFrom));
    return inspection;
}

DefaultFolderState resolveDefaultFolder(PreferenceStore& store, const DefaultFolderServices& services)
{
    DefaultFolderInspection inspection =
        inspectDefaultFolder(store.bytes(preferenceKeys::defaultExportFolderBookmark),
                             store.string(preferenceKeys::defaultExportFolderPath), services);
    // Just the bookmark is replaced. As the stored path stays, movedFrom is reported at each
    // resolution until the folder is remembered anew or returns to its old place.
    if (inspection.refreshedBookmark) {
        const auto& data = *inspection.refreshedBookmark;
        store.setBytes(preferenceKeys::defaultExportFolderBookmark,
                       QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    }
    return std::move(inspection.state);
}

void rememberDefaultFolder(PreferenceStore& store, const fs::path& folderURL, const DefaultFolderServices& services)
{
    const fs::path url = existingOutputNames::standardised(folderURL);
    if (std::optional<std::string> refusal = exportVolumeRefusal(url, services.publisher))
        throw EngineError(EngineError::Category::invalidRequest, std::move(*refusal), {{"issue", "volumeFormat"}});
    const SecurityScopedAccess access({url}, services.access);
    // Made before either preference is written, so a failure here keeps the old bookmark and path
    // together as a pair.
    const std::vector<std::uint8_t> data = securityScopedBookmark::bookmarkData(url);
    store.setBytes(preferenceKeys::defaultExportFolderBookmark,
                   QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    store.setString(preferenceKeys::defaultExportFolderPath, pathText(url));
}

} // namespace veltrane::direct
