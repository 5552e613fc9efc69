/*
 * Turns given paths into a sorted candidate list, reads one queued source into facts, and stores
 * pasted image bytes under a free name. Finding gathers paths first, sorts them together and reads
 * each file's status last, so a path that has vanished by then drops out. Reading runs a single
 * chain from bytes to inspection to metadata to facts, and an exception along it becomes an error
 * in the outcome. Nothing is carried from one call to the next but a MIME database used for
 * lookups.
 */
#include "VeltraneDirect/workspace/SourceQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Platform/system/TextServices.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/SourceFileReading.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/sources/ProfileWarnings.h"

namespace veltrane::direct::sourceQueue {

namespace fs = std::filesystem;

namespace {

// ASCII digits only, whatever the locale; the bytes of a multi-byte UTF-8 character never match.
bool isDigit(char character) { return character >= '0' && character <= '9'; }

// The run of digits starting at position.
std::string_view digitRun(std::string_view text, std::size_t position)
{
    std::size_t end = position;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return text.substr(position, end - position);
}

// Compares two digit runs by value; any length, leading zeros ignored.
int compareNumbers(std::string_view left, std::string_view right)
{
    // A run of zeros alone becomes empty, so "0" and "000" compare equal.
    const auto significant = [](std::string_view run) {
        const std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : run.substr(first);
    };
    const std::string_view a = significant(left);
    const std::string_view b = significant(right);
    // Without leading zeros the longer run is the larger number, so nothing is converted and no
    // length overflows: "007" against "12" becomes "7" against "12", one digit against two, hence
    // less.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

[[nodiscard]] bool statusOf(const fs::path& path, struct ::stat& status)
{
    // stat follows links, so a link given by the user carries the identity of the file it points
    // to.
    return ::stat(path.c_str(), &status) == 0;
}

void walkFolder(const fs::path& folder, std::vector<fs::path>& found)
{
    // A folder that cannot be opened sets this, and the loop below then never starts.
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    while (!error && walk != end) {
        const fs::directory_entry& entry = *walk;
        const std::string name = entry.path().filename().string();
        std::error_code statusError;
        // The status of the entry itself, not of a link's target: a symbolic link is neither
        // folder nor regular file here and is passed over.
        const fs::file_status status = entry.symlink_status(statusError);
        if (!name.empty() && name.front() == '.') {
            // Must come before the increment, which is the step that would enter the hidden
            // folder.
            if (!statusError && fs::is_directory(status))
                walk.disable_recursion_pending();
        } else if (!statusError && fs::is_regular_file(status) && isImageFileName(entry.path())) {
            found.push_back(entry.path());
        }
        walk.increment(error);
        // An unreadable entry ends nothing but itself.
        if (error) {
            // The loop's test reads error, so it has to be cleared for the walk to go on; a pop
            // that fails sets it again and ends the walk.
            error.clear();
            if (walk != end)
                walk.pop(error);
        }
    }
}

} // namespace

bool naturalLess(std::string_view left, std::string_view right)
{
    // Case folding leaves digits alone; UTF-8 bytes compare in code-point order.
    const std::string a = platform::textServices::caseFolded(left);
    const std::string b = platform::textServices::caseFolded(right);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::string_view runA = digitRun(a, i);
            const std::string_view runB = digitRun(b, j);
            // "img2.png" and "img10.png" match up to the digits, where 2 against 10 settles it:
            // the first is less.
            if (const int order = compareNumbers(runA, runB); order != 0)
                return order < 0;
            // Each side moves by its own run's length, since equal values may differ in width, as
            // "01" and "1" do.
            i += runA.size();
            j += runB.size();
            continue;
        }
        // Where char is signed, bytes from 0x80 up would be negative and sort before ASCII without
        // the casts.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One side has run out and the rest matched: the shorter goes first, "a" before "a1".
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // Equal under the natural order ("a01" and "a1", "A" and "a"): plain bytes decide.
    return left < right;
}

bool isImageFileName(const fs::path& path)
{
    static const QMimeDatabase database;
    // Only the name is looked at and the file is not opened, so other data under an image
    // extension still passes here.
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(path.filename().string()),
                                                    QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QStringLiteral("image/"));
}

std::vector<Candidate> findCandidates(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> found;
    for (const fs::path& path : paths) {
        std::error_code error;
        // False on an error too, so a missing path is kept for now and dropped at the status check
        // below.
        if (fs::is_directory(path, error))
            walkFolder(path, found);
        else
            found.push_back(path);
    }
    // One sort over everything, so files from different given paths may interleave. A path given
    // twice stays in twice; duplicates are not removed here.
    std::stable_sort(found.begin(), found.end(),
                     [](const fs::path& a, const fs::path& b) { return naturalLess(a.native(), b.native()); });
    std::vector<Candidate> candidates;
    candidates.reserve(found.size());
    for (const fs::path& path : found) {
        struct ::stat status { };
        if (statusOf(path, status))
            candidates.push_back({existingOutputNames::standardised(path), FileIdentity::of(status)});
    }
    return candidates;
}

ReadOutcome readSource(const ConversionService& service, const QueuedSource& source)
{
    // Starts as a failure, so a handler that leaves the outcome alone still returns an error with
    // a message.
    ReadOutcome outcome{EngineError(EngineError::Category::invalidInput, std::string(fileNotReadMessage)),
                        std::nullopt, std::nullopt};
    try {
        // One pass over the file as a conversion makes it: the fingerprint, and
        // what the inspection reads (the whole of a small file, the headers and
        // metadata of a larger one), which the metadata is read from too. A file
        // larger than the limits allow is refused, by its size, before it is read.
        const FileURL url = FileURL::fromPath(source.url);
        sourceStage::SourceRead read = sourceStage::read(url, ResourceLimits::defaults());
        const OpenedSource opened = sourceStage::inspect(service.inspector, read, url);
        const MetadataInspection metadata = metadataInspector::inspect(*opened.imageSource);
        SourceFacts facts = SourceFacts::fromInspection(opened.inspection, source.id, source.sequence,
                                                        source.url.string(), std::move(read.digest),
                                                        !metadata.provenance.empty());
        // Read whole, a JPEG shows whether the Metadata workflow can rewrite it.
        if (opened.data && opened.inspection.format == ImageFormat::jpeg)
            facts.metadataOnlyRefused = metadataRewriter::refusesStructure(*opened.data);
        // Replaces the preset error only once the facts are complete.
        outcome.result = std::move(facts);
        outcome.fileSize = opened.inspection.fileSizeBytes;
        outcome.profileWarning = profileWarnings::unusedProfileSentence(opened.inspection);
    } catch (const EngineError& error) {
        // A file that is no regular file, or that cannot be opened or read, says so plainly.
        if (error.message() != fileDigest::cannotRead && error.message() != fileDigest::permissionDenied)
            outcome.result = error;
    } catch (...) {
        // Anything else, a failed allocation for instance, is a read that failed.
    }
    return outcome;
}

fs::path defaultPastedFolder()
{
    fs::path data;
    // A relative or empty value is ignored and HOME is tried next; with HOME=/home/u the folder is
    // /home/u/.local/share/Veltrane/Pasted.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && fs::path(home).is_absolute())
        data = home;
    else if (const char* user = std::getenv("HOME"); user && *user)
        data = fs::path(user) / ".local/share";
    else
        data = fs::temp_directory_path();
    return data / "Veltrane" / "Pasted";
}

std::optional<fs::path> writePastedImage(const fs::path& folder, std::int64_t firstSequence, PastedImageType type,
                                         std::span<const std::uint8_t> data)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        // Parents get the default permissions, only the last folder 0700. Failures are not
        // examined here, since the open below fails if no folder is there.
        fs::create_directories(folder.parent_path(), error);
        ::mkdir(folder.c_str(), 0700);
    }
    // Files are created and removed relative to this descriptor, so both act on the same folder
    // even if its path is renamed meanwhile.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return std::nullopt;
    const std::string extension = type == PastedImageType::png ? "png" : "tiff";
    std::optional<fs::path> written;
    // Files pasted in earlier launches keep their names, so the first free number wins.
    constexpr std::int64_t attempts = 100'000;
    for (std::int64_t sequence = firstSequence; sequence < firstSequence + attempts; ++sequence) {
        const std::string name = "Pasted image " + std::to_string(sequence) + "." + extension;
        // O_EXCL makes the test for a free name and the creation one step, so two writers cannot
        // take the same number. With 7 and 8 present and firstSequence 7, the file becomes number
        // 9.
        const int file =
            ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            // Only a taken name is worth another number; any other error ends the search.
            if (errno == EEXIST)
                continue;
            break;
        }
        std::size_t done = 0;
        bool failed = false;
        while (done < data.size()) {
            // A write may take fewer bytes than offered, so the next one starts at done.
            const ssize_t wrote = ::write(file, data.data() + done, data.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            // Zero counts as failure as well, or the loop could spin without progress.
            if (wrote <= 0) {
                failed = true;
                break;
            }
            done += static_cast<std::size_t>(wrote);
        }
        // close stands first so that it runs even after a failed write; it can also report a write
        // error that surfaced late.
        failed = (::close(file) != 0) || failed;
        if (failed)
            ::unlinkat(directory, name.c_str(), 0); // our own half-written file
        else
            written = folder / name;
        // Once a file has been created no further number is tried, whether the write succeeded or
        // not.
        break;
    }
    ::close(directory);
    return written;
}

} // namespace veltrane::direct::sourceQueue
