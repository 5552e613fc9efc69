/*
 * Reads a source file for its digest and its inspection, and later proves that the file still
 * holds the same content. The first read yields the digest together with the extract, or with a
 * failure that is kept until the inspection asks for it. Later steps read the file again and
 * compare it, by digest or byte for byte, with what was hashed; a difference raises the
 * source-changed error. File failures take two forms: the first read and the unchanged checks
 * raise engine errors, while the other two re-reads raise system errors.
 */
#include "VeltraneApplicationServices/conversion/SourceStage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/system/RegularFile.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::sourceStage {

namespace {

EngineError sourceChanged() { return EngineError(EngineError::Category::sourceChanged, std::string(changedMessage)); }

} // namespace

SourceRead read(const FileURL& source, const ResourceLimits& limits)
{
    // The failures are those of hashing the file.
    const auto cannotRead = [] {
        return EngineError(EngineError::Category::invalidInput, std::string(fileDigest::cannotRead));
    };
    using platform::RegularFile;
    using platform::SourceExtract;
    std::optional<RegularFile> file;
    try {
        file.emplace(source.path(), RegularFile::Digest::sha256);
    } catch (const RegularFile::Failure& failure) {
        // Only a refusal while opening counts as missing permission. The same error number from a
        // later read is reported as an unreadable file.
        if (failure.reason() == RegularFile::Failure::Reason::cannotOpen &&
            (failure.errnoValue() == EACCES || failure.errnoValue() == EPERM))
            throw EngineError(EngineError::Category::permissionDenied, std::string(fileDigest::permissionDenied));
        throw cannotRead();
    }
    // The size comes from the opened file and is checked before any content is read for the
    // extract or digest.
    ImageInspector::checkSourceSize(file->status().st_size, limits.maxDecodedBytes);
    try {
        SourceRead read;
        if (static_cast<std::uint64_t>(file->status().st_size) <= SourceExtract::wholeReadBytes) {
            // One read gives the digest and the bytes.
            read.extract = SourceExtract::read(*file);
            // Taken after the extract, because that read is what feeds the digest.
            read.digest = file->sha256();
            return read;
        }
        // The digest streams through the whole file; the inspection's parts are
        // read after it, while its pages are still cached. Then none of the file
        // is left cached, which the memory budget would count as taken.
        file->skipRest();
        read.digest = file->sha256();
        // The digest is already known here, so a failure to extract is stored rather than thrown.
        // The caller still gets the digest, and inspect() raises the stored error later.
        try {
            read.extract = SourceExtract::read(*file);
        } catch (const SourceExtract::TooLarge&) {
            read.unreadable = ImageInspector::metadataTooLarge();
        } catch (const std::bad_alloc&) {
            read.unreadable = EngineError(EngineError::Category::invalidInput, inspectionMessage::cannotBeRead);
        } catch (const platform::PlatformError&) {
            read.unreadable = EngineError(EngineError::Category::invalidInput, inspectionMessage::cannotBeRead);
        } catch (...) {
            // Anything else must also drop the cached pages before it travels on to the outer
            // handlers.
            file->forgetCachedPages();
            throw;
        }
        file->forgetCachedPages();
        return read;
    } catch (const RegularFile::Failure&) {
        throw cannotRead();
    } catch (const std::bad_alloc&) {
        // A small file that did not fit in memory: hashed alone, it is refused by the inspection.
        throw EngineError(EngineError::Category::invalidInput, inspectionMessage::cannotBeRead);
    }
}

// Raises a failure stored by read() before looking at the extract, so the specific reason is not
// replaced by the general one. A read with neither is refused as unreadable. Only the file's name,
// not its path, goes to the inspector.
OpenedSource inspect(const ImageInspector& inspector, const SourceRead& read, const FileURL& source)
{
    if (read.unreadable)
        throw *read.unreadable;
    if (!read.extract)
        throw EngineError(EngineError::Category::invalidInput, inspectionMessage::cannotBeRead);
    return inspector.open(read.extract, source.path().filename().string());
}

// Digest and returned bytes come from the same read, so the bytes handed back are exactly those
// that matched. Hashing first and reading again would leave a gap in which the file could change.
platform::SharedBytes readUnchanged(const FileURL& source, std::string_view sourceDigest, const ResourceLimits& limits)
{
    using platform::RegularFile;
    RegularFile::Contents contents;
    try {
        RegularFile file(source.path(), RegularFile::Digest::sha256);
        ImageInspector::checkSourceSize(file.status().st_size, limits.maxDecodedBytes);
        contents.bytes = std::make_shared<std::vector<std::uint8_t>>();
        file.readRestInto(*contents.bytes);
        contents.sha256 = file.sha256();
    } catch (const RegularFile::Failure& failure) {
        // The form the stages pass on: std::system_error naming the file.
        throw std::system_error(failure.errnoValue(), std::generic_category(), failure.what());
    }
    if (contents.sha256 != sourceDigest)
        throw sourceChanged();
    // A plain return does not move a member out of a local object, so the move is explicit.
    return std::move(contents.bytes);
}

namespace {

// Whether the rest of the file is exactly these bytes, read a block at a time.
bool restIs(platform::RegularFile& file, std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t block = std::size_t{1} << 20;
    // The buffer is left uninitialised, since only the bytes a read has just filled are compared.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(block);
    std::size_t compared = 0;
    // For 10 expected bytes the first request is for 11. A 10-byte file returns 10, fewer than
    // asked, and the total matches; an 11-byte file returns 11 and fails; a 9-byte file ends with
    // 9 compared and fails. With no expected bytes, 1 is requested and only an empty file passes.
    for (;;) {
        // One byte more than is left, so a longer file shows.
        const std::size_t want = std::min(block, bytes.size() - compared + 1);
        const std::size_t got = file.read(buffer.get(), want);
        // The length test must come first: it stops the comparison from running past the end of
        // the expected bytes.
        if (got > bytes.size() - compared || std::memcmp(buffer.get(), bytes.data() + compared, got) != 0)
            return false;
        compared += got;
        // A short read is taken as the end of the file. A full block proves nothing yet, so the
        // loop goes on even when all expected bytes have matched.
        if (got < want)
            return compared == bytes.size();
    }
}

} // namespace

// No digest is requested on opening, since the comparison is made directly with the bytes held by
// the caller.
void checkSame(const FileURL& source, std::span<const std::uint8_t> hashedBytes, const ResourceLimits& limits)
{
    using platform::RegularFile;
    bool same = false;
    try {
        RegularFile file(source.path());
        ImageInspector::checkSourceSize(file.status().st_size, limits.maxDecodedBytes);
        same = restIs(file, hashedBytes);
    } catch (const RegularFile::Failure& failure) {
        throw std::system_error(failure.errnoValue(), std::generic_category(), failure.what());
    }
    // Thrown outside the try block, after the file has been closed.
    if (!same)
        throw sourceChanged();
}

std::string hash(const FileURL& source) { return fileDigest::sha256(source.path()); }

void checkUnchanged(const FileURL& source, std::string_view sourceDigest, std::optional<bool>& sourceUnchanged)
{
    // Recorded before throwing, so the caller can still report the outcome. If hashing itself
    // fails, the flag keeps its earlier value, meaning the question was not answered.
    sourceUnchanged = hash(source) == sourceDigest;
    if (!*sourceUnchanged)
        throw sourceChanged();
}

// Gives the same outcome as the digest form from bytes already in memory, reading one block at a
// time instead of loading a second copy. It applies no size limit.
void checkUnchanged(const FileURL& source, std::span<const std::uint8_t> hashedBytes,
                    std::optional<bool>& sourceUnchanged)
{
    using platform::RegularFile;
    bool same = false;
    try {
        RegularFile file(source.path());
        same = restIs(file, hashedBytes);
    } catch (const RegularFile::Failure& failure) {
        // The failures of hashing the file.
        if (failure.reason() == RegularFile::Failure::Reason::cannotOpen &&
            (failure.errnoValue() == EACCES || failure.errnoValue() == EPERM))
            throw EngineError(EngineError::Category::permissionDenied, std::string(fileDigest::permissionDenied));
        throw EngineError(EngineError::Category::invalidInput, std::string(fileDigest::cannotRead));
    }
    // Reached only when the comparison ran to a result; a file that could not be read leaves the
    // flag as it was.
    sourceUnchanged = same;
    if (!same)
        throw sourceChanged();
}

} // namespace veltrane::sourceStage
