#pragma once
// The default export folder: remembered through a bookmark across launches and
// restored when a workspace is made, or refused with the sentence the user reads
// when it has gone, lies in the Bin or sits on a volume exports do not support.
// Nothing is cached: every resolution reads the preferences and the file system
// again. Resolution never reads the folder's contents and leaves no access open.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/workspace/PreferenceStore.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane::direct {

struct DefaultFolderState {
    // The folder can be used; movedFrom is the path it was remembered under when
    // that differs from where it is now.
    struct Available {
        std::filesystem::path url;
        std::optional<std::string> movedFrom;
        friend bool operator==(const Available&, const Available&) = default;
    };
    // A folder is remembered but cannot be used; the message says why and what to do.
    struct Unavailable {
        std::string message;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct NotSet {
        friend bool operator==(const NotSet&, const NotSet&) = default;
    };

    std::variant<Available, Unavailable, NotSet> value = NotSet{};

    static DefaultFolderState available(std::filesystem::path url, std::optional<std::string> movedFrom = std::nullopt)
    {
        return DefaultFolderState{Available{std::move(url), std::move(movedFrom)}};
    }
    static DefaultFolderState unavailable(std::string message) { return DefaultFolderState{Unavailable{std::move(message)}}; }
    static DefaultFolderState notSet() { return DefaultFolderState{NotSet{}}; }

    friend bool operator==(const DefaultFolderState&, const DefaultFolderState&) = default;

    // {"available": {"url": "file:///…", "movedFrom": "…"}}, {"unavailable": {"_0": "…"}} or {"notSet": {}}.
    Json toJson() const;
};

inline constexpr std::string_view defaultFolderNotFoundMessage =
    "The default export folder can no longer be found or opened. Choose it again in Settings.";
inline constexpr std::string_view defaultFolderGoneMessage =
    "The default export folder no longer exists. Choose a folder in Settings.";
inline constexpr std::string_view defaultFolderInBinMessage =
    "The default export folder is in the Bin. Choose a folder in Settings.";

// What the folder operations consult besides the preferences; tests pass a
// publisher whose mount table names another volume type, or an access provider of their own.
struct DefaultFolderServices {
    OutputPublisher publisher = OutputPublisher();
    std::shared_ptr<ScopedAccessProvider> access = ScopedAccessProvider::shared();
};

// What one resolution found, worked out from stored values alone, so that it may
// run away from the main thread: the state, and for a stale bookmark of a
// folder that passed every check the bookmark to store in its place.
struct DefaultFolderInspection {
    DefaultFolderState state;
    std::optional<std::vector<std::uint8_t>> refreshedBookmark;
};

DefaultFolderInspection inspectDefaultFolder(const std::optional<QByteArray>& bookmark,
                                             const std::optional<QString>& rememberedPath,
                                             const DefaultFolderServices& services = {});

// Reads the stored bookmark and path, inspects them and stores a refreshed
// bookmark. Never fails; the stored path is never changed here.
DefaultFolderState resolveDefaultFolder(PreferenceStore& store, const DefaultFolderServices& services = {});

// Remembers a folder the user has just chosen: its bookmark and standard path.
// Throws invalidRequest ("issue" = "volumeFormat") for a volume exports refuse
// and permissionDenied when no bookmark can be made; nothing is stored then.
void rememberDefaultFolder(PreferenceStore& store, const std::filesystem::path& folderURL,
                           const DefaultFolderServices& services = {});

} // namespace veltrane::direct
