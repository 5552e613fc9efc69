/*
 * Turns encoded bytes into a new file without replacing an existing one. The order of calls is
 * destination(), which checks the name, volume and folder; stage(), which writes the bytes under a
 * temporary name, syncs them and reads them back; and publish(), which checks that file again and
 * gives it its final name. Once a folder is open, its files are reached through its descriptor and
 * recognised by FileIdentity, so a moved folder or swapped file is noticed. A missing folder is
 * made only in stage(), and a process-wide table counts who uses such folders, so the last user
 * removes an empty one. A sweep deletes staging files left behind.
 */
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/MountTable.h"
#include "Platform/system/Sha256.h"

namespace veltrane {

namespace fs = std::filesystem;
using Category = EngineError::Category;

namespace {

// Equals 1,048,576 bytes, the most that digest and holds ask of one read, so checking a large
// output needs only a small buffer beside it.
constexpr std::size_t digestBlockSize = 1 << 20;
// Default attributes for folders the publisher creates: the umask decides.
constexpr mode_t createdFolderMode = 0777;
// Publishing renames or links the staging file itself, so the mode it is created with is also the
// mode of the published file.
constexpr mode_t stagingFileMode = 0644;

constexpr std::string_view nameNotValid = "Destination file name is not valid.";
constexpr std::string_view nameReserved = "Destination file name is reserved for staging files.";
constexpr std::string_view folderNotAFolder = OutputPublisher::folderNotAFolderMessage;
constexpr std::string_view folderMissing = OutputPublisher::folderMissingMessage;
constexpr std::string_view resolvesToSource = "Destination resolves to the source file. Sources are never written to.";
constexpr std::string_view nameTaken = "A file already exists at the destination. Existing files are never replaced.";
constexpr std::string_view notEnoughSpace = "The destination volume does not have enough free space.";
constexpr std::string_view stagingShort = "The staging file is shorter than the encoded output.";
// Used both when the staging name is gone and when it refers to another file.
constexpr std::string_view stagingReplaced = "The staging file was replaced after verification; nothing was published.";
constexpr std::string_view stagingChanged =
    "The staging file's content changed after verification; nothing was published.";
constexpr std::string_view nameAppeared =
    "A file appeared at the destination during processing. Existing files are never replaced.";
constexpr std::string_view cannotPublishSafely = "The destination volume supports neither exclusive rename nor hard "
                                                 "links, so the output cannot be published safely.";
// This message and the next belong to checks made after the final name was given, so a file may
// exist although publish throws.
constexpr std::string_view finalNameLost =
    "After publication the destination name no longer refers to the verified file. The file there was left untouched.";
constexpr std::string_view publishedChanged =
    "The published file's content changed after verification. It was left in place and must be checked.";
constexpr std::string_view volumeNotExamined = "The destination volume could not be examined.";

// Context for failures found after the rename or link. It lets a caller tell "a file may be there"
// from the earlier failures, which leave nothing under the final name.
EngineError::Context unconfirmed() { return {{"issue", "publicationUnconfirmed"}}; }

// Being noreturn lets a function that returns a value end in a call to it, as destination() does
// once the name is known to be taken.
[[noreturn]] void fail(Category category, std::string_view message, EngineError::Context context = {})
{
    throw EngineError(category, std::string(message), std::move(context));
}

// Compares which file it is and not what it holds; a file rewritten in place still matches, which
// is why publish also calls holds.
bool sameFile(const struct ::stat& status, const FileIdentity& identity)
{
    return FileIdentity::of(status) == identity;
}

// The path extension as a file name has it: after the last full stop, not for a
// name that only begins with one, and not when nothing follows it.
std::string_view pathExtension(std::string_view fileName)
{
    // "photo.tar.gz" gives "gz", ".profile" gives nothing because its only full stop is at 0, and
    // "photo." gives nothing because no text follows.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size())
        return {};
    return fileName.substr(dot + 1);
}

// Closes a descriptor through the seam unless released.
class DescriptorGuard {
public:
    // Takes over the descriptor. The calls object is held by reference and must outlive the guard.
    DescriptorGuard(platform::FileSystemCalls& calls, int descriptor) : calls_(calls), descriptor_(descriptor) { }
    ~DescriptorGuard()
    {
        if (descriptor_ >= 0)
            calls_.close(descriptor_);
    }
    // A copy would close the same number twice, and by then the number could belong to another
    // open file.
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    // Leaves -1 behind, so the destructor does nothing and the caller becomes the one who must
    // close the descriptor.
    int release() noexcept { return std::exchange(descriptor_, -1); }

private:
    platform::FileSystemCalls& calls_;
    int descriptor_;
};

// Where folder paths start: absolute paths, or paths relative to a held
// folder's descriptor (the empty path being that folder itself).
struct Root {
    // AT_FDCWD doubles as the mark of an absolute root, which absolute() tests; a real descriptor
    // is never negative, so the two cannot be confused.
    int descriptor = AT_FDCWD;
    FileIdentity identity{}; // of the held folder; none for absolute paths
    fs::path openedPath;     // the held folder's path when it was opened

    // Copies the descriptor's number without owning it, so the held folder must stay alive as long
    // as the Root is used.
    static Root of(const OutputPublisher::HeldFolder* held)
    {
        if (!held)
            return Root{};
        return Root{held->descriptor(), held->identity(), held->openedPath()};
    }
    bool absolute() const noexcept { return descriptor == AT_FDCWD; }
    // The path as the calls take it: "." for the held folder itself.
    static const char* at(const fs::path& path) { return path.empty() ? "." : path.c_str(); }
};

// Follows symbolic links in both forms. Callers read errno straight after a failure, so nothing
// may be called in between.
int statAt(platform::FileSystemCalls& calls, const Root& root, const fs::path& path, struct ::stat* status)
{
    return root.absolute() ? calls.stat(path.c_str(), status) : calls.fstatat(root.descriptor, Root::at(path), status, 0);
}

// Makes one level only, so the parent must already be there; openFolder calls it from the
// outermost component inwards.
int makeFolderAt(platform::FileSystemCalls& calls, const Root& root, const fs::path& path)
{
    return root.absolute() ? calls.mkdir(path.c_str(), createdFolderMode)
                           : calls.mkdirat(root.descriptor, path.c_str(), createdFolderMode);
}

// Throws what creating the folder would when its nearest existing ancestor is no
// folder or cannot be written to.
void requireCreatable(platform::FileSystemCalls& calls, const Root& root, const fs::path& folder)
{
    // The search starts at the parent because callers have already found the folder itself
    // missing. For "/a/b/c" with only "/a" present, it tries "/a/b", then "/a", and judges by
    // "/a".
    for (fs::path ancestor = folder.parent_path();; ancestor = ancestor.parent_path()) {
        struct ::stat status { };
        if (statAt(calls, root, ancestor, &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                throw OutputPublisher::folderCreationError(ENOTDIR, "create the destination folder");
            // Adding an entry to a folder needs both write and search permission. AT_EACCESS asks
            // for the effective user, the one mkdir will be judged by.
            if (calls.faccessat(root.descriptor, Root::at(ancestor), W_OK | X_OK, AT_EACCESS) != 0)
                throw OutputPublisher::folderCreationError(errno, "create the destination folder");
            return;
        }
        // A relative path ends at the empty path, the held folder itself, and an absolute one at
        // the root, which is its own parent. Both have been tried by now, and without this stop
        // the loop would never end.
        if (ancestor.empty() || ancestor == ancestor.parent_path())
            throw OutputPublisher::folderCreationError(ENOENT, "create the destination folder");
    }
}

// A plain carrier that releases nothing itself. Its receiver must close the descriptor and give
// back the listed folders, which Destination does in its destructor.
struct OpenedFolder {
    fs::path path; // resolved
    int descriptor = -1;
    FileIdentity identity;
    // The folders made for staging files that this opening keeps in use.
    std::vector<fs::path> madeFoldersUsed;
};

// The folders this process made for staging files, by the folder their paths
// start from and their path, each with the number of destinations that may
// still stage into it. The last one to let go removes it when it is empty,
// that is when nothing was published into it: an output that fails leaves no
// empty folder behind, and a folder that another output is about to stage into
// is never removed under it.
struct MadeFolder {
    // Read right after the folder was made. A different folder found later at the same path does
    // not match it and is left alone.
    FileIdentity identity;
    std::int64_t users = 0;
};
// The key pairs the root's identity with the path, so equal relative paths below two held folders
// stay apart; absolute paths share the default identity. The lock is also held while folders are
// made and removed, not just while the map is touched.
struct MadeFolders {
    std::mutex lock;
    std::map<std::pair<FileIdentity, fs::path>, MadeFolder> byPath;
};

// One table for the whole process, because separate publishers can stage into the same folder and
// must see each other's counts. A local static is initialised once even when threads race to it.
MadeFolders& madeFolders()
{
    static MadeFolders folders;
    return folders;
}

// False for a path that is missing, cannot be examined or is no folder; the identity passed in is
// then left as it was.
bool identityOf(platform::FileSystemCalls& calls, const Root& root, const fs::path& path, FileIdentity& identity)
{
    struct ::stat status { };
    if (statAt(calls, root, path, &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    identity = FileIdentity::of(status);
    return true;
}

// Gives back the use of made folders, deepest first, removing each that no one
// uses any more while it is still the folder that was made and is empty.
void releaseMadeFolders(platform::FileSystemCalls& calls, const Root& root, const std::vector<fs::path>& used) noexcept
{
    if (used.empty())
        return;
    MadeFolders& made = madeFolders();
    // Held until the last folder is dealt with, so openFolder cannot start using a folder between
    // its count reaching zero and its removal.
    const std::lock_guard guard(made.lock);
    // The list runs from outer to inner folder. With "/x/a" and "/x/a/b" the inner one has to go
    // first, since a folder that still holds another cannot be removed.
    for (auto folder = used.rbegin(); folder != used.rend(); ++folder) {
        const auto entry = made.byPath.find({root.identity, *folder});
        // The count drops even when the folder stays: with two destinations the first release
        // takes it from 2 to 1 and moves on, and the second takes it to 0 and goes on to the
        // removal.
        if (entry == made.byPath.end() || --entry->second.users > 0)
            continue;
        // Copied out because erasing the entry ends its life, and the comparison below still needs
        // the identity.
        const FileIdentity identity = entry->second.identity;
        made.byPath.erase(entry);
        FileIdentity current;
        // The result is ignored on purpose: after a publication the folder holds the output, the
        // removal fails, and that is the wanted outcome.
        if (identityOf(calls, root, *folder, current) && current == identity)
            calls.unlinkat(root.descriptor, folder->c_str(), AT_REMOVEDIR); // fails while it holds anything
    }
}

// The folder with symbolic links resolved, opened and identified; below a held
// folder, opened relative to it.
OpenedFolder openResolved(platform::FileSystemCalls& calls, const Root& root, const fs::path& folder)
{
    std::optional<std::string> resolved;
    int descriptor = -1;
    if (root.absolute()) {
        // Resolving first means the destination keeps a path without symbolic links, the same one
        // that is opened on the next step.
        resolved = calls.realpath(folder.c_str());
        if (!resolved)
            throw OutputPublisher::engineError(errno, "open the destination folder");
        descriptor = calls.open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Built from text alone, from where the held folder was when opened. The descriptor
        // decides which folder is really reached, even if the held one has moved since.
        resolved = (root.openedPath / folder).lexically_normal().string();
        descriptor = calls.openat(root.descriptor, Root::at(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (descriptor < 0)
        throw OutputPublisher::engineError(errno, "open the destination folder");
    // Closes the descriptor if the examination below throws; release() hands it on only when the
    // result is complete.
    DescriptorGuard guard(calls, descriptor);
    struct ::stat opened { };
    if (calls.fstat(descriptor, &opened) != 0) {
        const int fstatErrno = errno;
        throw OutputPublisher::engineError(fstatErrno, "examine the destination folder");
    }
    fs::path path(*resolved);
    // Drops a trailing separator, so "/a/b/" becomes "/a/b". The root "/" has no file name either
    // but must stay as it is.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return OpenedFolder{std::move(path), guard.release(), FileIdentity::of(opened), {}};
}

// Makes the folder where it is missing, with every missing intermediate folder
// (one made meanwhile by someone else is as good), then resolves and opens it.
// Every folder on the way that was made for staging files is kept in use until
// the opening's owner releases it.
OpenedFolder openFolder(platform::FileSystemCalls& calls, const Root& root, const fs::path& folder)
{
    MadeFolders& made = madeFolders();
    // Taken before the folder is examined and kept until its parts are counted. Otherwise another
    // destination could let go in between and remove a folder this one has just found.
    std::unique_lock guard(made.lock);
    std::vector<fs::path> used;
    // Unlocks first because releaseMadeFolders takes the same mutex, which cannot be locked twice
    // by one thread.
    const auto releaseOnFailure = [&] {
        guard.unlock();
        releaseMadeFolders(calls, root, used);
    };
    fs::path partial;
    struct ::stat folderStatus { };
    // ENOTDIR counts as missing so that the attempt to make the folder reports it. Other failures
    // make nothing here and are left for openResolved to report.
    const bool missing =
        statAt(calls, root, folder, &folderStatus) != 0 && (errno == ENOENT || errno == ENOTDIR);
    // For "/a/b/c" the partial path is "/", "/a", "/a/b" and then "/a/b/c". When the last is
    // missing, making is tried at every level, and the levels already there answer EEXIST. An
    // empty relative path has no components, so the held folder itself is neither made nor
    // counted.
    for (const fs::path& component : folder) {
        partial /= component;
        if (missing && makeFolderAt(calls, root, partial) == 0) {
            // The new entry starts with no users; the lookup further down counts this opening as
            // the first. If the identity cannot be read, the folder is not recorded and so is
            // never removed.
            FileIdentity identity;
            if (identityOf(calls, root, partial, identity))
                made.byPath[{root.identity, partial}] = MadeFolder{identity, 0};
        } else if (missing) {
            // Saved because the stat in the next condition may change errno, and the error must
            // tell why making the folder failed.
            const int mkdirErrno = errno;
            struct ::stat existing { };
            if (mkdirErrno != EEXIST || statAt(calls, root, partial, &existing) != 0 || !S_ISDIR(existing.st_mode)) {
                releaseOnFailure();
                throw OutputPublisher::folderCreationError(mkdirErrno, "create the destination folder");
            }
        }
        // Looked up even when the folder already existed, because another destination in this
        // process may have made it. Without this count, that one's release could remove the folder
        // while this one is about to stage into it.
        const auto entry = made.byPath.find({root.identity, partial});
        if (entry == made.byPath.end())
            continue;
        FileIdentity current;
        if (!identityOf(calls, root, partial, current) || current != entry->second.identity) {
            // Replaced by someone else's since: not ours to remove.
            if (entry->second.users == 0)
                made.byPath.erase(entry);
            // An entry that still has users stays in the table, since they will count it down
            // themselves. This opening does not join them, because the folder now at the path is
            // another one.
            continue;
        }
        // The count and the list must change together: each path in the list stands for exactly
        // one count to be given back.
        ++entry->second.users;
        used.push_back(partial);
    }
    // From here the counts protect the folders from removal by this process. The lock must also be
    // free for the release in the catch block.
    guard.unlock();
    try {
        OpenedFolder opened = openResolved(calls, root, folder);
        // Moved only once the opening has succeeded, so the catch block still finds the full list
        // to give back.
        opened.madeFoldersUsed = std::move(used);
        return opened;
    } catch (...) {
        releaseMadeFolders(calls, root, used);
        throw;
    }
}

// The folder's path below the base, or none when it is not below it (or is it).
std::optional<fs::path> below(const fs::path& base, const fs::path& folder)
{
    // Compares whole components and not characters: below "/a/b", the folder "/a/b/c/d" leaves
    // "c/d", while "/a/bc" differs at its second name and is refused.
    auto [inBase, inFolder] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
    // A trailing separator of the base is an empty last component.
    if (inBase != base.end() && !(std::next(inBase) == base.end() && inBase->empty()))
        return std::nullopt;
    fs::path relative;
    for (; inFolder != folder.end(); ++inFolder)
        if (!inFolder->empty())
            relative /= *inFolder;
    // Empty when the folder is the base itself; Root::at then turns it into "." and joined leaves
    // the base unchanged.
    return relative;
}

// Appending an empty path would add a separator, "/a/b" becoming "/a/b/", and the result would no
// longer have "b" as its last component.
fs::path joined(const fs::path& base, const fs::path& relative)
{
    return relative.empty() ? base : base / relative;
}

} // namespace

// Destination and StagedOutput

OutputPublisher::Destination::Destination(std::shared_ptr<platform::FileSystemCalls> calls, fs::path fileURL,
                                          int descriptor, FileIdentity identity)
    : calls_(std::move(calls)), fileURL_(std::move(fileURL)), fileName_(fileURL_.filename().string()),
      directoryDescriptor_(descriptor), directoryIdentity_(identity)
{
}

OutputPublisher::Destination::~Destination()
{
    // Still -1 when the folder was never opened, because nothing was staged.
    if (directoryDescriptor_ >= 0)
        calls_->close(directoryDescriptor_);
    // Runs while held_ is still a member, so the held folder's descriptor, from which the relative
    // paths start, is open during the removal.
    releaseMadeFolders(*calls_, Root::of(held_.get()), madeFoldersUsed_);
}

// Takes over an open descriptor. The chosen path is what destinations are matched against, while
// the opened path is the same folder with links resolved.
OutputPublisher::HeldFolder::HeldFolder(std::shared_ptr<platform::FileSystemCalls> calls, fs::path chosenPath,
                                        fs::path openedPath, int descriptor, FileIdentity identity)
    : calls_(std::move(calls)), chosenPath_(std::move(chosenPath)), openedPath_(std::move(openedPath)),
      descriptor_(descriptor), identity_(identity)
{
}

OutputPublisher::HeldFolder::~HeldFolder() { calls_->close(descriptor_); }

std::optional<fs::path> OutputPublisher::HeldFolder::currentPath() const
{
    struct ::stat status { };
    // An open descriptor keeps a deleted folder reachable; a link count of zero shows that it no
    // longer has a name.
    if (calls_->fstat(descriptor_, &status) != 0 || status.st_nlink == 0)
        return std::nullopt;
    // The kernel names the folder its descriptor refers to wherever it is now;
    // a deleted one's name no longer resolves.
    const std::optional<std::string> path = calls_->realpath(("/proc/self/fd/" + std::to_string(descriptor_)).c_str());
    if (!path)
        return std::nullopt;
    return fs::path(*path);
}

// A folder that is not gone is "moved" whenever its chosen path does not lead to it, be it that
// the path is missing, cannot be examined or now reaches another folder.
OutputPublisher::HeldFolder::Whereabouts OutputPublisher::HeldFolder::whereabouts() const
{
    if (!currentPath())
        return Whereabouts::gone;
    struct ::stat status { };
    if (calls_->stat(chosenPath_.c_str(), &status) == 0 && FileIdentity::of(status) == identity_)
        return Whereabouts::inPlace;
    return Whereabouts::moved;
}

// Hashes the bytes read back at staging on the first call and keeps the text. It says nothing
// about the file's present content, which publish compares separately.
const std::string& OutputPublisher::StagedOutput::readBackDigest() const
{
    if (!readBackDigest_)
        readBackDigest_ = platform::Sha256::hex(readBack_);
    return *readBackDigest_;
}

// Spares a second hash when the caller already has one: equal bytes have equal digests, so the
// given text is kept as this output's own. It has to be the digest of exactly these bytes, in the
// form Sha256::hex writes, because publish compares it as text.
bool OutputPublisher::StagedOutput::readBackIs(std::span<const std::uint8_t> bytes, std::string_view bytesDigest) const
{
    if (!std::ranges::equal(readBack_, bytes))
        return false;
    if (!readBackDigest_)
        readBackDigest_ = std::string(bytesDigest);
    return true;
}

// The shared destination keeps the folder's descriptor open and its made folders in use for as
// long as the staged output lives.
OutputPublisher::StagedOutput::StagedOutput(std::shared_ptr<platform::FileSystemCalls> calls, std::string stagedName,
                                            std::shared_ptr<Destination> destination,
                                            std::vector<std::uint8_t> readBack, int descriptor, FileIdentity identity)
    : calls_(std::move(calls)), stagedName_(std::move(stagedName)), destination_(std::move(destination)),
      readBack_(std::move(readBack)), descriptor_(descriptor), identity_(identity)
{
}

// Only closes the descriptor; the staging file stays on disk unless discard() is called or publish
// gives it its final name.
OutputPublisher::StagedOutput::~StagedOutput() { calls_->close(descriptor_); }

void OutputPublisher::StagedOutput::discard() const noexcept
{
    // After a publication this finds no file of that identity under the staging name, or only a
    // leftover second name, so the published name is not touched.
    OutputPublisher(calls_).removeStagingFile(stagedName_, identity_, *destination_);
}

// Errors

OutputPublisher::OutputPublisher(std::shared_ptr<platform::FileSystemCalls> calls) : calls_(std::move(calls)) { }

EngineError OutputPublisher::engineError(int errnoValue, std::string_view action)
{
    const std::string what(action);
    EngineError::Context context{{"errno", std::to_string(errnoValue)}};
    // The action completes the sentence: EACCES with "create the staging file" reads "Not
    // permitted to create the staging file." The number itself travels in the context, and a value
    // not listed becomes an internal failure.
    switch (errnoValue) {
    case EPERM:
    case EACCES:
    case EROFS:
        return EngineError(Category::permissionDenied, "Not permitted to " + what + ".", std::move(context));
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EILSEQ:
        return EngineError(Category::invalidRequest, "The destination path is not usable; could not " + what + ".",
                           std::move(context));
    case EEXIST:
        return EngineError(Category::destinationConflict, "A file already exists; could not " + what + ".",
                           std::move(context));
    case ENOSPC:
    case EDQUOT:
        return EngineError(Category::diskFull, "No space left on the destination volume; could not " + what + ".",
                           std::move(context));
    default:
        return EngineError(Category::internalFailure, "Could not " + what + ".", std::move(context));
    }
}

// Differs from engineError in two ways: the context carries no errno, and a cause not listed is
// blamed on the request and not on the program, since the folder was the caller's choice.
EngineError OutputPublisher::folderCreationError(int errnoValue, std::string_view action)
{
    const std::string what(action);
    switch (errnoValue) {
    case EPERM:
    case EACCES:
        return EngineError(Category::permissionDenied, "Not permitted to " + what + ".");
    case ENOSPC:
    case EDQUOT:
        return EngineError(Category::diskFull, "No space left on the destination volume; could not " + what + ".");
    default:
        return EngineError(Category::invalidRequest, "Could not " + what + ".");
    }
}

// Names

std::string OutputPublisher::stagingName(std::string_view fileName, const platform::Uuid& uuid)
{
    // For "photo.png" the result is the prefix, the identifier and ".png". hasStagingShape must go
    // on accepting whatever this builds, or the sweep would miss abandoned files.
    std::string name(stagingPrefix);
    name += uuid.upperCaseText();
    const std::string_view extension = pathExtension(fileName);
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

// The prefix alone is not enough, since the sweep deletes by this test; a readable identifier has
// to follow it.
bool OutputPublisher::hasStagingShape(std::string_view name)
{
    if (!name.starts_with(stagingPrefix))
        return false;
    // Split the rest at full stops, dropping empty pieces: leading full stops are skipped.
    std::string_view rest = name.substr(stagingPrefix.size());
    const std::size_t start = rest.find_first_not_of('.');
    rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
    // Takes the text up to the next full stop, which cuts off the extension, or all of it when
    // there is none.
    const std::string_view first = rest.substr(0, rest.find('.'));
    return platform::Uuid::parse(first).has_value();
}

// Volumes

const std::set<std::string>& OutputPublisher::supportedVolumeTypes()
{
    static const std::set<std::string> types{"ext2", "ext3", "ext4",  "xfs",  "btrfs",
                                             "f2fs", "zfs",  "tmpfs", "apfs", "hfs"};
    return types;
}

std::optional<std::string> OutputPublisher::volumeFormat(const fs::path& folderURL) const
{
    // Made absolute and normal so that going from parent to parent is sure to end at the root.
    fs::path current = fs::absolute(folderURL).lexically_normal();
    for (;;) {
        struct ::stat status { };
        // The folder may not exist yet, so the nearest ancestor that can be examined stands for
        // it; a folder made below that ancestor lands on the same volume.
        if (calls_->stat(current.c_str(), &status) == 0) {
            const std::optional<std::string> table = calls_->readMountTable();
            if (!table)
                return std::nullopt;
            const std::string resolved = calls_->realpath(current.c_str()).value_or(current.string());
            return platform::MountTable::parse(*table).fileSystemType(static_cast<std::uint64_t>(status.st_dev),
                                                                      resolved);
        }
        const fs::path parent = current.parent_path();
        // The root is its own parent; reaching it without an answer means the format stays
        // unknown.
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

void OutputPublisher::requireSupportedVolume(const fs::path& folderURL) const
{
    const std::optional<std::string> format = volumeFormat(folderURL);
    // An unknown format is refused, not let through. Both refusals carry the same issue, but only
    // the one for an unsupported format names it in the context.
    if (!format)
        fail(Category::invalidRequest, volumeNotExamined, {{"issue", "volumeFormat"}});
    if (supportedVolumeTypes().contains(*format))
        return;
    fail(Category::invalidRequest,
         "Veltrane cannot export to this folder yet: it is on a volume format (" + *format +
             ") on which Veltrane's safe publishing has not been validated. " + std::string(supportedVolumeAdvice) +
             " Images can still be read from this volume.",
         {{"issue", "volumeFormat"}, {"volumeFormat", *format}});
}

// Destination

std::shared_ptr<OutputPublisher::Destination> OutputPublisher::destination(const FileURL& destinationURL,
                                                                           const FileURL& sourceURL,
                                                                           bool createFolder) const
{
    // Asked before path(), which throws by itself for a "/" or NUL; this way those names and an
    // empty one all get the same message.
    if (!destinationURL.hasPlainLastComponent())
        fail(Category::invalidRequest, nameNotValid);
    return destination(destinationURL.path(), sourceURL.path(), createFolder);
}

// Answers null for every refusal it finds, including an unsupported volume, where destination()
// would throw; the caller decides what to do without a held folder.
std::shared_ptr<const OutputPublisher::HeldFolder> OutputPublisher::holdFolder(const fs::path& folderURL) const
{
    fs::path folder = fs::absolute(folderURL).lexically_normal();
    // "/a/b/" becomes "/a/b", the form in which the chosen path is kept and later compared.
    if (!folder.has_filename() && folder != folder.root_path())
        folder = folder.parent_path();
    try {
        requireSupportedVolume(folder);
    } catch (const EngineError&) {
        return nullptr;
    }
    const std::optional<std::string> resolved = calls_->realpath(folder.c_str());
    if (!resolved)
        return nullptr;
    const int descriptor = calls_->open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    DescriptorGuard guard(*calls_, descriptor);
    struct ::stat opened { };
    if (calls_->fstat(descriptor, &opened) != 0 || !S_ISDIR(opened.st_mode))
        return nullptr;
    return std::shared_ptr<const HeldFolder>(
        new HeldFolder(calls_, std::move(folder), fs::path(*resolved), guard.release(), FileIdentity::of(opened)));
}

// Returns a new publisher and leaves this one as it is. The folder stays held by the publisher and
// by each destination made below it.
OutputPublisher OutputPublisher::within(std::shared_ptr<const HeldFolder> held) const
{
    OutputPublisher publisher(calls_);
    publisher.held_ = std::move(held);
    return publisher;
}

// Gives a plain reason for failures that would otherwise show as a puzzling errno. It makes file
// calls of its own, so a caller that still needs errno must save it first. Nothing is returned
// when the folder has not been opened yet or cannot be examined.
std::optional<EngineError> OutputPublisher::folderLost(const Destination& destination) const
{
    if (destination.held_ && destination.held_->whereabouts() == HeldFolder::Whereabouts::gone)
        return EngineError(Category::invalidRequest, std::string(exportFolderGoneMessage));
    struct ::stat folder { };
    if (destination.directoryDescriptor() >= 0 && calls_->fstat(destination.directoryDescriptor(), &folder) == 0 &&
        folder.st_nlink == 0)
        return EngineError(Category::invalidRequest, std::string(destinationFolderGoneMessage));
    return std::nullopt;
}

std::shared_ptr<OutputPublisher::Destination> OutputPublisher::destination(const fs::path& destinationURL,
                                                                           const fs::path& sourceURL,
                                                                           bool createFolder) const
{
    const fs::path absoluteURL = fs::absolute(destinationURL);
    const std::string name = absoluteURL.filename().string();
    // "." and ".." name folders, and a NUL would cut the name short where it is passed on as a C
    // string.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        fail(Category::invalidRequest, nameNotValid);
    // An output with such a name could later be taken for an abandoned staging file and deleted by
    // the sweep.
    if (std::string_view(name).starts_with(stagingPrefix))
        fail(Category::invalidRequest, nameReserved);

    // Normalised as text, because heldDestination compares it component by component with the
    // chosen path.
    const fs::path folder = absoluteURL.parent_path().lexically_normal();
    // Tried first. Null means that no folder is held or that this destination lies outside it, and
    // the absolute path is used instead.
    std::shared_ptr<Destination> made = heldDestination(folder, name, sourceURL, createFolder);
    if (!made) {
        requireSupportedVolume(folder);

        struct ::stat folderStatus { };
        if (calls_->stat(folder.c_str(), &folderStatus) == 0) {
            if (!S_ISDIR(folderStatus.st_mode))
                fail(Category::invalidRequest, folderNotAFolder);
        } else if (errno == ENOENT || errno == ENOTDIR) {
            if (!createFolder)
                fail(Category::invalidRequest, folderMissing);
            // Made when the first file is staged in it (stage), so an output that
            // fails or is refused before then leaves no empty folder behind; the
            // nearest existing folder must allow it now. Until then the destination
            // holds no descriptor and its path is not resolved.
            requireCreatable(*calls_, Root{}, folder);
            return std::shared_ptr<Destination>(new Destination(calls_, folder / name, -1, FileIdentity{}));
        }
        // Any other failure to examine the folder is reported by opening it, with its errno.

        OpenedFolder opened = openFolder(*calls_, Root{}, folder);
        // The destination takes over the descriptor and reports the resolved path, which can
        // differ from the one asked for when links are involved.
        made = std::shared_ptr<Destination>(new Destination(calls_, opened.path / name, opened.descriptor, opened.identity));
        made->madeFoldersUsed_ = std::move(opened.madeFoldersUsed);
    } else if (made->directoryDescriptor() < 0) {
        // The folder does not exist yet, so nothing in it can have the name and the checks below
        // have nothing to look at.
        return made;
    }

    struct ::stat existing { };
    // Links are not followed, so a link whose target is missing also counts as a taken name;
    // followed, it would look free.
    if (calls_->fstatat(made->directoryDescriptor(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw engineError(errno, "examine the destination");
        // The name is free, so this finds a read-only folder now and not only when the first file
        // is staged.
        if (calls_->faccessat(made->directoryDescriptor(), ".", W_OK, AT_EACCESS) != 0)
            throw engineError(errno, "write to the destination folder");
        return made;
    }
    struct ::stat source { };
    struct ::stat target { };
    // Here links are followed, so a link at the destination that leads to the source gets the
    // clearer message. The name is refused either way.
    if (calls_->stat(fs::absolute(sourceURL).c_str(), &source) == 0 &&
        calls_->fstatat(made->directoryDescriptor(), name.c_str(), &target, 0) == 0 &&
        FileIdentity::of(source) == FileIdentity::of(target))
        fail(Category::invalidRequest, resolvesToSource);
    fail(Category::destinationConflict, nameTaken);
}

std::shared_ptr<OutputPublisher::Destination> OutputPublisher::heldDestination(const fs::path& folder,
                                                                               const std::string& name,
                                                                               const fs::path&, bool createFolder) const
{
    if (!held_)
        return nullptr;
    // An empty result means the held folder itself and is a valid answer; only a missing one sends
    // the caller back to absolute paths.
    const std::optional<fs::path> relative = below(held_->chosenPath(), folder);
    if (!relative)
        return nullptr;
    // The folder the user chose, wherever it is now; never one made again at its path.
    if (held_->whereabouts() == HeldFolder::Whereabouts::gone)
        fail(Category::invalidRequest, exportFolderGoneMessage);
    const Root root = Root::of(held_.get());
    // Marks the destination as lying below the held folder. stage() needs the relative part to
    // make the folder later, and publish() needs it to tell where the file ended up.
    const auto inHeld = [&](std::shared_ptr<Destination> made) {
        made->held_ = held_;
        made->relativeFolder_ = *relative;
        return made;
    };

    struct ::stat folderStatus { };
    // Looked up from the descriptor: if "/out" was chosen and has since moved to "/old/out", a
    // destination in "/out/jan" is found in "/old/out/jan".
    if (statAt(*calls_, root, *relative, &folderStatus) == 0) {
        if (!S_ISDIR(folderStatus.st_mode))
            fail(Category::invalidRequest, folderNotAFolder);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        if (!createFolder)
            fail(Category::invalidRequest, folderMissing);
        requireCreatable(*calls_, root, *relative);
        return inHeld(std::shared_ptr<Destination>(
            new Destination(calls_, joined(held_->openedPath(), *relative) / name, -1, FileIdentity{})));
    }
    OpenedFolder opened = openFolder(*calls_, root, *relative);
    auto made = inHeld(
        std::shared_ptr<Destination>(new Destination(calls_, opened.path / name, opened.descriptor, opened.identity)));
    made->madeFoldersUsed_ = std::move(opened.madeFoldersUsed);
    return made;
}

// Stage

std::shared_ptr<OutputPublisher::StagedOutput> OutputPublisher::stage(
    std::span<const std::uint8_t> bytes, const std::shared_ptr<Destination>& destination) const
{
    // Happens at most once per destination when it succeeds: the descriptor set below makes a
    // second stage() skip this block.
    if (destination->directoryDescriptor() < 0) {
        // The folder left to be made when the destination was checked.
        const Root root = Root::of(destination->held_.get());
        OpenedFolder opened;
        try {
            opened = openFolder(*calls_, root,
                                root.absolute() ? destination->fileURL_.parent_path() : destination->relativeFolder_);
        } catch (const EngineError&) {
            // A held folder deleted since the check is reported as gone; any other failure is
            // passed on unchanged.
            if (std::optional<EngineError> lost = folderLost(*destination))
                throw *lost;
            throw;
        }
        // Until now the path was not resolved, so fileURL() can change between destination() and
        // stage().
        destination->fileURL_ = opened.path / destination->fileName_;
        destination->directoryIdentity_ = opened.identity;
        destination->directoryDescriptor_ = opened.descriptor;
        destination->madeFoldersUsed_ = std::move(opened.madeFoldersUsed);
    }
    const int folder = destination->directoryDescriptor();
    const auto byteCount = static_cast<std::uint64_t>(bytes.size());

    // Free space: skipped when the volume does not answer.
    struct ::statvfs volume { };
    if (calls_->fstatvfs(folder, &volume) == 0) {
        std::uint64_t available = 0;
        // A capacity too large to count is enough for any output.
        const bool huge = __builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail),
                                                 static_cast<std::uint64_t>(volume.f_frsize), &available);
        // With 1,000 free blocks of 4,096 bytes, 4,096,000 bytes are available: an output of that
        // size passes and one byte more is refused. Space can still run out later, so the write
        // reports ENOSPC as well.
        if (!huge && available < byteCount)
            fail(Category::diskFull, notEnoughSpace,
                 {{"requiredBytes", std::to_string(byteCount)}, {"availableBytes", std::to_string(available)}});
    }

    // A fresh random identifier for each call lets several outputs stage into one folder without
    // meeting.
    const std::string name = stagingName(destination->fileName(), platform::Uuid::random());
    const int descriptor = calls_->createExclusive(folder, name.c_str(), stagingFileMode);
    if (descriptor < 0) {
        // folderLost makes calls that can overwrite errno, so the cause is saved before it is
        // asked.
        const int createErrno = errno;
        if (std::optional<EngineError> lost = folderLost(*destination))
            throw *lost;
        throw engineError(createErrno, "create the staging file");
    }
    // Closes the file on every throw below; the staged output takes the descriptor over at the
    // end.
    DescriptorGuard guard(*calls_, descriptor);
    struct ::stat created { };
    if (calls_->fstat(descriptor, &created) != 0) {
        // The empty file stays: without its identity it cannot be removed safely; the sweep takes it later.
        throw engineError(errno, "examine the staging file");
    }
    // Taken while the file is still empty and compared again after it has been filled, so it has
    // to tell which file this is and not what it holds.
    const FileIdentity identity = FileIdentity::of(created);
    // The error is built before this runs, so the removal's own calls cannot change the errno it
    // reports.
    const auto failRemoving = [&](EngineError error) -> EngineError {
        removeStagingFile(name, identity, *destination);
        return error;
    };

    // A write may take only part: if 4 of 10 MB are accepted, the next round goes on at 4 MB. One
    // interrupted by a signal is simply repeated, and empty output skips the loop.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = calls_->write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that takes nothing would never finish; it is reported as an I/O failure.
            const int writeErrno = count < 0 ? errno : EIO;
            throw failRemoving(engineError(writeErrno, "write the staging file"));
        }
        written += static_cast<std::size_t>(count);
    }
    // The data must reach the disk before the file gets its final name, or a crash could leave
    // that name on an incomplete file.
    if (calls_->fsync(descriptor) != 0) {
        const int syncErrno = errno;
        throw failRemoving(engineError(syncErrno, "sync the staging file"));
    }

    // Backed in one call (huge pages where they fit) before it is zeroed and
    // read into: a fault per 4 KiB page costs more than the read itself.
    std::vector<std::uint8_t> readBack;
    readBack.reserve(bytes.size());
    platform::populateForWriting(readBack.data(), readBack.capacity());
    // Stays within the reserved capacity, so nothing is reallocated and the memory prepared above
    // is the memory used.
    readBack.resize(bytes.size());
    // Reads by explicit offset, because after writing the file position is at the end, where a
    // plain read would find nothing.
    for (std::size_t read = 0; read < readBack.size();) {
        const ssize_t count =
            calls_->pread(descriptor, readBack.data() + read, readBack.size() - read, static_cast<off_t>(read));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int readErrno = errno;
            throw failRemoving(engineError(readErrno, "read back the staging file"));
        }
        // The file ended before all the bytes written were read back, which is a failed
        // verification and not a read error.
        if (count == 0)
            throw failRemoving(EngineError(Category::verificationFailed, std::string(stagingShort)));
        read += static_cast<std::size_t>(count);
    }
    return std::shared_ptr<StagedOutput>(
        new StagedOutput(calls_, name, destination, std::move(readBack), guard.release(), identity));
}

// Publish

OutputPublisher::Receipt OutputPublisher::publish(const StagedOutput& staged, std::string_view expectedDigest,
                                                  const PublishObserver& observer) const
{
    const Destination& destination = *staged.destination();
    const int folder = destination.directoryDescriptor();
    const auto length = static_cast<std::int64_t>(staged.readBack().size());

    struct ::stat current { };
    // The staging name is checked first, since the rename works by name and would publish whatever
    // is there.
    if (calls_->fstatat(folder, staged.stagedName().c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone with its folder, not replaced.
        if (std::optional<EngineError> lost = folderLost(destination))
            throw *lost;
        fail(Category::verificationFailed, stagingReplaced);
    }
    if (!sameFile(current, staged.identity()))
        fail(Category::verificationFailed, stagingReplaced);
    // The bytes read back at staging are the ones verified: the file still
    // holding them, byte for byte, says what its digest would, and their own
    // digest is taken once for every check.
    if (staged.readBackDigest() != expectedDigest || !holds(staged.descriptor(), staged.readBack()))
        fail(Category::verificationFailed, stagingChanged);

    Receipt receipt;
    // The kernel refuses a taken name as part of the rename itself, so no file can slip in between
    // a check and the move.
    if (calls_->renameNoReplace(folder, staged.stagedName().c_str(), destination.fileName().c_str()) == 0) {
        receipt.method = exclusiveRenameMethod;
    } else {
        const int renameErrno = errno;
        if (renameErrno == EEXIST)
            fail(Category::destinationConflict, nameAppeared);
        // These three say that this kind of rename is not supported and lead on to the hard link;
        // any other errno is a real failure.
        if (renameErrno != EINVAL && renameErrno != EOPNOTSUPP && renameErrno != ENOSYS) {
            if (std::optional<EngineError> lost = folderLost(destination))
                throw *lost;
            throw engineError(renameErrno, "publish the output");
        }
        // The file system cannot rename without replacing; a hard link never replaces either.
        if (calls_->linkat(folder, staged.stagedName().c_str(), folder, destination.fileName().c_str(), 0) != 0) {
            const int linkErrno = errno;
            if (linkErrno == EEXIST)
                fail(Category::destinationConflict, nameAppeared);
            fail(Category::internalFailure, cannotPublishSafely,
                 {{"renameErrno", std::to_string(renameErrno)}, {"linkErrno", std::to_string(linkErrno)}});
        }
        // If this fails the publication still stands, and only the extra staging name is left for
        // the sweep.
        removeStagingFile(staged.stagedName(), staged.identity(), destination);
        receipt.method = linkMethod;
    }

    // From here on the file has its final name and is never touched again.
    if (observer)
        observer(destination.fileURL());
    // Looked up again by name, after the observer has run, to learn whether the final name still
    // leads to the verified file.
    struct ::stat published { };
    if (calls_->fstatat(folder, destination.fileName().c_str(), &published, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(published, staged.identity()))
        fail(Category::verificationFailed, finalNameLost, unconfirmed());
    // The content is read through the staging descriptor, which is the published file, as the
    // identity check has just shown.
    if (!holds(staged.descriptor(), staged.readBack()) || published.st_size != length)
        fail(Category::verificationFailed, publishedChanged, unconfirmed());

    // Below a held folder, judged by the path it was chosen by: the file is
    // where the folder is now, and is said to be there.
    const fs::path expectedFolder = destination.held_
                                        ? joined(destination.held_->chosenPath(), destination.relativeFolder_)
                                        : destination.directoryURL();
    struct ::stat folderNow { };
    // A folder that cannot be examined at the expected path counts as moved, like one replaced by
    // another. It is only noted in the receipt and does not fail the publication.
    receipt.directoryMoved =
        calls_->stat(expectedFolder.c_str(), &folderNow) != 0 || !sameFile(folderNow, destination.directoryIdentity());
    // Only a held folder can tell where it is now, so only then is the reported location
    // corrected.
    if (receipt.directoryMoved && destination.held_)
        if (const std::optional<fs::path> now = destination.held_->currentPath())
            staged.destination()->fileURL_ = joined(*now, destination.relativeFolder_) / destination.fileName();
    return receipt;
}

// Gives a digest only when the file has exactly the stated length; a negative length, a read
// error, a shorter file and a longer one all give nothing.
std::optional<std::string> OutputPublisher::digest(int descriptor, std::int64_t length) const
{
    if (length < 0)
        return std::nullopt;
    platform::Sha256 sha;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(digestBlockSize);
    std::int64_t hashed = 0;
    while (hashed < length) {
        // For 2,500,000 bytes this asks for 1,048,576 twice and then 402,848. A short read just
        // makes the next request start earlier.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - hashed, digestBlockSize));
        const ssize_t count = calls_->pread(descriptor, buffer.get(), want, static_cast<off_t>(hashed));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        sha.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(count)));
        hashed += count;
    }
    // Asks for one byte past the end: getting one means the file is longer than stated, and only a
    // count of zero lets the digest stand.
    std::uint8_t beyond = 0;
    for (;;) {
        const ssize_t count = calls_->pread(descriptor, &beyond, 1, static_cast<off_t>(length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count != 0)
            return std::nullopt;
        break;
    }
    return sha.finishHex();
}

// Compares with the bytes in memory and stops at the first difference, so no hash is needed. A
// read error counts as not holding them.
bool OutputPublisher::holds(int descriptor, std::span<const std::uint8_t> bytes) const
{
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(digestBlockSize);
    std::size_t compared = 0;
    while (compared < bytes.size()) {
        const std::size_t want = std::min(bytes.size() - compared, digestBlockSize);
        const ssize_t count = calls_->pread(descriptor, buffer.get(), want, static_cast<off_t>(compared));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        const auto got = static_cast<std::size_t>(count);
        // Only the bytes actually read are compared; the rest of the buffer may be unset or left
        // from the round before.
        if (std::memcmp(buffer.get(), bytes.data() + compared, got) != 0)
            return false;
        compared += got;
    }
    // Without this a file with the right beginning and extra bytes after it would pass.
    std::uint8_t beyond = 0;
    for (;;) {
        const ssize_t count = calls_->pread(descriptor, &beyond, 1, static_cast<off_t>(bytes.size()));
        if (count < 0 && errno == EINTR)
            continue;
        return count == 0;
    }
}

// Cannot throw and reports nothing, because it runs while another error is on its way or after the
// output is already published.
void OutputPublisher::removeStagingFile(std::string_view name, const FileIdentity& identity,
                                        const Destination& destination) const noexcept
{
    if (!name.starts_with(stagingPrefix))
        return;
    // A string view need not end in a NUL, which the calls below require.
    const std::string terminated(name);
    struct ::stat status { };
    // The name is unlinked only while it still refers to the file that was staged; a file or link
    // put there since is left alone.
    if (calls_->fstatat(destination.directoryDescriptor(), terminated.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(status, identity))
        return;
    calls_->unlinkat(destination.directoryDescriptor(), terminated.c_str(), 0);
}

// Sweep

std::int64_t OutputPublisher::removeStaleStagingFiles(const fs::path& folderURL,
                                                      std::chrono::system_clock::time_point now,
                                                      double maximumAge) const
{
    const int root = calls_->open(folderURL.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return 0;
    // Each frame owns its descriptor, which is closed when the frame is taken off the stack.
    struct Frame {
        int descriptor;
        std::vector<platform::FileSystemCalls::DirectoryEntry> entries;
        std::size_t next = 0;
    };
    // An explicit stack, so a deep tree costs descriptors (a folder that cannot be
    // opened is skipped) but never the thread's stack.
    std::vector<Frame> stack;
    const auto enter = [&](int descriptor) {
        Frame frame{descriptor, {}, 0};
        // A folder that cannot be listed goes on the stack without entries, so it is closed in the
        // same place as the others.
        if (calls_->readDirectory(descriptor, frame.entries) != 0)
            frame.entries.clear();
        stack.push_back(std::move(frame));
    };
    enter(root);

    const auto nowNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::int64_t removed = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // All entries are done. The folders inside were walked before this point, so the parent's
        // descriptor was open whenever a child had to be opened from it.
        if (frame.next == frame.entries.size()) {
            calls_->close(frame.descriptor);
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is examined, so every continue below goes to the next
        // entry and not back to this one.
        const platform::FileSystemCalls::DirectoryEntry& entry = frame.entries[frame.next++];
        const int folder = frame.descriptor;
        // Some file systems do not report a type. Such an entry is tried as a folder, and
        // O_DIRECTORY makes the open fail if it is none.
        bool mayBeFolder = entry.type == DT_DIR || entry.type == DT_UNKNOWN;
        if (hasStagingShape(entry.name)) {
            struct ::stat status { };
            if (calls_->fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // The status replaces the listed type, so a folder that merely has a staging name is
            // walked and not deleted.
            mayBeFolder = S_ISDIR(status.st_mode);
            if (S_ISREG(status.st_mode)) {
                // Whole nanoseconds first: a double of the epoch's nanoseconds would blur the strict test.
                const std::int64_t modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                              static_cast<std::int64_t>(status.st_mtim.tv_nsec);
                const double age = static_cast<double>(nowNanoseconds - modified) / 1e9;
                // Strictly older: with a limit of 3,600 seconds, a file aged exactly 3,600 stays
                // and one aged 3,600.5 goes. A modification time in the future gives a negative
                // age, which stays under any limit of zero or more.
                if (age > maximumAge && calls_->unlinkat(folder, entry.name.c_str(), 0) == 0)
                    ++removed;
                continue;
            }
        }
        if (!mayBeFolder)
            continue;
        // O_NOFOLLOW: a link to a folder is never walked; O_NONBLOCK: nothing waits on a FIFO.
        const int child =
            calls_->openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child >= 0)
            enter(child); // invalidates frame; it is not used again this round
    }
    return removed;
}

} // namespace veltrane
