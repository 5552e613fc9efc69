#pragma once
// Puts an encoded output into the user's folder without ever replacing a file
// and without ever writing to a source: the folder is opened once and every
// later name operation is relative to it; the bytes go into an exclusively
// created hidden staging file, are synchronised and read back, and take the
// final name by a rename that refuses to replace (or a hard link where the
// file system cannot rename so). Staging files left by interrupted runs are
// swept once they are old enough.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/system/FileSystemCalls.h"
#include "Platform/system/Uuid.h"
#include "VeltraneApplicationServices/publishing/FileIdentity.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

class OutputPublisher {
public:
    // Begins with a full stop, so staging files are hidden.
    static constexpr std::string_view stagingPrefix = ".veltrane-staging-";
    // How a receipt says the file got its final name.
    static constexpr std::string_view exclusiveRenameMethod = "renameat2(RENAME_NOREPLACE)";
    static constexpr std::string_view linkMethod = "linkat+unlinkat";
    // The middle sentence of the refusal of an unsupported volume.
    static constexpr std::string_view supportedVolumeAdvice =
        "Choose a folder on a local Linux file system such as ext4, XFS or Btrfs.";
    // The refusals of a destination folder that is not there or is no folder.
    static constexpr std::string_view folderMissingMessage = "Destination folder does not exist.";
    static constexpr std::string_view folderNotAFolderMessage = "Destination folder path is not a folder.";
    // The refusal of every output after the held export folder was deleted, or
    // deleted and made anew, while outputs were published into it.
    static constexpr std::string_view exportFolderGoneMessage =
        "The export folder was deleted or replaced during the export; nothing more was written.";
    // A folder below the export folder deleted between staging and publishing.
    static constexpr std::string_view destinationFolderGoneMessage =
        "The destination folder was deleted during processing; nothing was published.";

    class Destination;
    class StagedOutput;
    class HeldFolder;

    struct Receipt {
        std::string method;
        // The folder's path no longer leads to the folder that was opened (or cannot be examined).
        bool directoryMoved = false;
        friend bool operator==(const Receipt&, const Receipt&) = default;
    };

    // Called with the final file's path right after it got its name.
    using PublishObserver = std::function<void(const std::filesystem::path&)>;

    // Tests pass calls that fail or act in between; everyone else the system's own.
    explicit OutputPublisher(std::shared_ptr<platform::FileSystemCalls> calls = platform::FileSystemCalls::system());

    // The existing folder opened and held as it is now, for a run of outputs
    // published below it; none when it is missing, cannot be opened or is on a
    // volume that is refused (each output is then refused as it would be alone).
    std::shared_ptr<const HeldFolder> holdFolder(const std::filesystem::path& folderURL) const;
    // This publisher, reaching every destination below the held folder's path
    // through its descriptor: folders below it are opened and made relative to
    // it, so outputs follow the folder when it is moved, and nothing is made
    // again once it is deleted.
    OutputPublisher within(std::shared_ptr<const HeldFolder> held) const;
    const std::shared_ptr<const HeldFolder>& held() const noexcept { return held_; }

    // Checks the name and the folder (creating it when asked), opens the folder and
    // refuses a name that is already taken.
    std::shared_ptr<Destination> destination(const std::filesystem::path& destinationURL,
                                             const std::filesystem::path& sourceURL, bool createFolder) const;
    // The same for URLs: a last component that decodes to no single file name
    // (empty, or holding "/" or NUL) is refused before any path is formed from it.
    std::shared_ptr<Destination> destination(const FileURL& destinationURL, const FileURL& sourceURL,
                                             bool createFolder) const;
    // Writes, synchronises and reads back the bytes in a new staging file; on a
    // failure after the file was identified it is removed again.
    std::shared_ptr<StagedOutput> stage(std::span<const std::uint8_t> bytes,
                                        const std::shared_ptr<Destination>& destination) const;
    // Gives the verified staging file its final name and checks it got there
    // unchanged. Never removes or replaces a file at the final name.
    Receipt publish(const StagedOutput& staged, std::string_view expectedDigest,
                    const PublishObserver& observer = {}) const;
    // Unlinks a staging-shaped name only while it is still the identified file; never fails.
    void removeStagingFile(std::string_view name, const FileIdentity& identity,
                           const Destination& destination) const noexcept;
    // The digest of exactly length bytes read through the descriptor; nothing when
    // the file is shorter or longer or cannot be read.
    std::optional<std::string> digest(int descriptor, std::int64_t length) const;
    // Whether exactly these bytes are read through the descriptor; false when
    // the file is shorter or longer or cannot be read.
    bool holds(int descriptor, std::span<const std::uint8_t> bytes) const;

    // The file-system type of a folder, judged by its nearest existing ancestor.
    std::optional<std::string> volumeFormat(const std::filesystem::path& folderURL) const;
    // Throws invalidRequest with "issue" = "volumeFormat" unless the folder's type is supported.
    void requireSupportedVolume(const std::filesystem::path& folderURL) const;
    // Local file systems that give exclusive creation, no-replace rename and hard links.
    static const std::set<std::string>& supportedVolumeTypes();

    // Removes regular files of the staging shape below the folder (subfolders
    // too, no link followed) last modified more than maximumAge seconds before
    // now; the count of those removed. Never fails: a problem skips the entry.
    std::int64_t removeStaleStagingFiles(const std::filesystem::path& folderURL,
                                         std::chrono::system_clock::time_point now, double maximumAge) const;

    // The error for a failed system call, with "errno" in the context.
    static EngineError engineError(int errnoValue, std::string_view action);
    // The error for a folder that could not be created, without context.
    static EngineError folderCreationError(int errnoValue, std::string_view action);

    // The prefix, the UUID in upper case and the file name's extension, if any.
    static std::string stagingName(std::string_view fileName, const platform::Uuid& uuid);
    // The prefix followed by a UUID (after any full stops) and optionally a full stop and more.
    static bool hasStagingShape(std::string_view name);

private:
    // The destination below the held folder, if it is below it.
    std::shared_ptr<Destination> heldDestination(const std::filesystem::path& folder, const std::string& name,
                                                 const std::filesystem::path& sourceURL, bool createFolder) const;
    // Why a name in the destination's folder is no longer there when the folder itself has gone; none while it is there.
    std::optional<EngineError> folderLost(const Destination& destination) const;

    std::shared_ptr<platform::FileSystemCalls> calls_;
    std::shared_ptr<const HeldFolder> held_;
};

// A folder opened once and held by its descriptor, as the user chose it.
class OutputPublisher::HeldFolder {
public:
    enum class Whereabouts { inPlace, moved, gone };

    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // The path it was held by, absolute and normal, and that path resolved then.
    const std::filesystem::path& chosenPath() const noexcept { return chosenPath_; }
    const std::filesystem::path& openedPath() const noexcept { return openedPath_; }
    int descriptor() const noexcept { return descriptor_; }
    const FileIdentity& identity() const noexcept { return identity_; }

    // In place while its path still leads to it; moved while it exists
    // elsewhere; gone once deleted (whatever is made at its path since).
    Whereabouts whereabouts() const;
    // Where it is now, found from the descriptor; none once it is gone.
    std::optional<std::filesystem::path> currentPath() const;

private:
    friend class OutputPublisher;
    HeldFolder(std::shared_ptr<platform::FileSystemCalls> calls, std::filesystem::path chosenPath,
               std::filesystem::path openedPath, int descriptor, FileIdentity identity);

    std::shared_ptr<platform::FileSystemCalls> calls_;
    std::filesystem::path chosenPath_;
    std::filesystem::path openedPath_;
    int descriptor_;
    FileIdentity identity_;
};

class OutputPublisher::Destination {
public:
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // The resolved folder and the requested name.
    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    const std::string& fileName() const noexcept { return fileName_; }
    std::filesystem::path directoryURL() const { return fileURL_.parent_path(); }
    int directoryDescriptor() const noexcept { return directoryDescriptor_; }
    const FileIdentity& directoryIdentity() const noexcept { return directoryIdentity_; }

private:
    friend class OutputPublisher;
    Destination(std::shared_ptr<platform::FileSystemCalls> calls, std::filesystem::path fileURL, int descriptor,
                FileIdentity identity);

    std::shared_ptr<platform::FileSystemCalls> calls_;
    std::filesystem::path fileURL_;
    std::string fileName_;
    int directoryDescriptor_;
    FileIdentity directoryIdentity_;
    // Below a held folder: the folder held and this one's path relative to it.
    std::shared_ptr<const HeldFolder> held_;
    std::filesystem::path relativeFolder_;
    // Folders made for staging files on the way to this one, in use until the
    // destination is released; then each that no one uses and that holds nothing
    // (no output was published into it) is removed again.
    std::vector<std::filesystem::path> madeFoldersUsed_;
};

class OutputPublisher::StagedOutput {
public:
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::string& stagedName() const noexcept { return stagedName_; }
    const std::shared_ptr<Destination>& destination() const noexcept { return destination_; }
    // What the file held after it was written and synchronised.
    const std::vector<std::uint8_t>& readBack() const noexcept { return readBack_; }
    // The SHA-256 of readBack() in lower-case hexadecimal, taken once for
    // every check that needs it.
    const std::string& readBackDigest() const;
    // Whether readBack() is exactly these bytes, whose SHA-256 is given: then
    // that is readBackDigest() too, and it is not taken again.
    bool readBackIs(std::span<const std::uint8_t> bytes, std::string_view bytesDigest) const;
    // Read-write; stays valid across the rename, so the published file can be re-read through it.
    int descriptor() const noexcept { return descriptor_; }
    const FileIdentity& identity() const noexcept { return identity_; }
    std::filesystem::path stagedURL() const { return destination_->directoryURL() / stagedName_; }

    // Removes the staging file while it is still this one; never fails.
    void discard() const noexcept;

private:
    friend class OutputPublisher;
    StagedOutput(std::shared_ptr<platform::FileSystemCalls> calls, std::string stagedName,
                 std::shared_ptr<Destination> destination, std::vector<std::uint8_t> readBack, int descriptor,
                 FileIdentity identity);

    std::shared_ptr<platform::FileSystemCalls> calls_;
    std::string stagedName_;
    std::shared_ptr<Destination> destination_;
    std::vector<std::uint8_t> readBack_;
    mutable std::optional<std::string> readBackDigest_;
    int descriptor_;
    FileIdentity identity_;
};

} // namespace veltrane
