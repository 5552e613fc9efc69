#include "VeltraneApplicationServices/conversion/SourceStage.h"

#include <cerrno>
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

SourceRead read(const FileURL& source)
{
    // The failures are those of hashing the file.
    const auto cannotRead = [] {
        return EngineError(EngineError::Category::invalidInput, std::string(fileDigest::cannotRead));
    };
    using platform::RegularFile;
    std::optional<RegularFile> file;
    try {
        file.emplace(source.path(), RegularFile::Digest::sha256);
    } catch (const RegularFile::Failure& failure) {
        if (failure.reason() == RegularFile::Failure::Reason::cannotOpen &&
            (failure.errnoValue() == EACCES || failure.errnoValue() == EPERM))
            throw EngineError(EngineError::Category::permissionDenied, std::string(fileDigest::permissionDenied));
        throw cannotRead();
    }
    try {
        // The leading bytes first: what is no image is refused by the inspection
        // from those alone, so the rest of it is hashed but not kept.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(platform::ImageSource::sniffLength);
        bytes->resize(file->read(bytes->data(), bytes->size()));
        if (bytes->empty() || !platform::ImageSource::typeIdentifierOf(*bytes)) {
            file->skipRest();
            return SourceRead{file->sha256(), std::move(bytes)};
        }
        try {
            file->readRestInto(*bytes);
        } catch (const std::bad_alloc&) {
            // Too large to hold: the digest is still wanted, the inspection then refuses it.
            bytes.reset();
            file->skipRest();
        }
        return SourceRead{file->sha256(), std::move(bytes)};
    } catch (const RegularFile::Failure&) {
        throw cannotRead();
    }
}

SourceInspection inspect(const ImageInspector& inspector, const SourceRead& read, const FileURL& source)
{
    if (!read.bytes)
        throw EngineError(EngineError::Category::invalidInput, inspectionMessage::cannotBeRead);
    return inspector.inspect(read.bytes, source.path().filename().string());
}

platform::SharedBytes readUnchanged(const FileURL& source, std::string_view sourceDigest)
{
    using platform::RegularFile;
    RegularFile::Contents contents;
    try {
        contents = RegularFile::readWhole(source.path(), RegularFile::noLimit, RegularFile::Digest::sha256);
    } catch (const RegularFile::Failure& failure) {
        // The form the stages pass on: std::system_error naming the file.
        throw std::system_error(failure.errnoValue(), std::generic_category(), failure.what());
    }
    if (contents.sha256 != sourceDigest)
        throw sourceChanged();
    return std::move(contents.bytes);
}

std::string hash(const FileURL& source) { return fileDigest::sha256(source.path()); }

void checkUnchanged(const FileURL& source, std::string_view sourceDigest, std::optional<bool>& sourceUnchanged)
{
    sourceUnchanged = hash(source) == sourceDigest;
    if (!*sourceUnchanged)
        throw sourceChanged();
}

} // namespace veltrane::sourceStage
