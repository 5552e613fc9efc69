#pragma once
// How a conversion reads its source: once at the start, hashed as it arrives,
// and again wherever a later stage needs the whole file or must know that it is
// still the file that was hashed. Every read goes through the one regular-file
// reader, so a source swapped for a FIFO, a device or a folder is refused
// before a byte is read, and so is a file larger than the limits allow. The
// first read keeps a small file whole; of a larger one it keeps only what the
// inspection reads, and the whole file is read again only once the memory it
// takes has been admitted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

namespace sourceStage {

// Every re-read of the source that finds other bytes than were hashed at the
// start fails with this sentence and no context (sourceChanged).
inline constexpr std::string_view changedMessage = "The source file changed during processing; nothing was published.";

// The source as a conversion first reads it: one pass over the file that gives
// the digest every later re-read is compared with, and what the inspection
// reads of it.
struct SourceRead {
    std::string digest;
    // The whole file when it is small, else the parts its inspection reads;
    // only its leading bytes when those are no image (the rest is hashed, not kept).
    std::shared_ptr<const platform::SourceExtract> extract;
    // Why the parts could not be read, which the inspection then reports.
    std::optional<EngineError> unreadable;
};

// Fails as hash does, and before reading a file larger than limits allow
// (ImageInspector::checkSourceSize).
SourceRead read(const FileURL& source, const ResourceLimits& limits);

// The opening of what was read: the inspection, and the image source the
// metadata is planned from.
OpenedSource inspect(const ImageInspector& inspector, const SourceRead& read, const FileURL& source);

// The whole source file, read once into memory and hashed as it arrives;
// sourceChanged unless its digest is sourceDigest. A file larger than the
// limits allow is refused before it is read. A read failure is
// std::system_error, a file that is no longer a regular file included.
platform::SharedBytes readUnchanged(const FileURL& source, std::string_view sourceDigest,
                                    const ResourceLimits& limits = ResourceLimits::defaults());

// readUnchanged for a caller that holds the bytes that were hashed: the file
// is read again and compared with them, which says what its digest would
// without a second digest or a second copy. A file larger than the limits
// allow is refused before it is read; failures as readUnchanged's.
void checkSame(const FileURL& source, std::span<const std::uint8_t> hashedBytes,
               const ResourceLimits& limits = ResourceLimits::defaults());

// The digest every later re-read is compared with (1 MiB reads). Fails as
// fileDigest::sha256 does.
std::string hash(const FileURL& source);

// Hashes the source again and records in sourceUnchanged whether it still is
// the one hashed at the start; throws sourceChanged when it is not.
void checkUnchanged(const FileURL& source, std::string_view sourceDigest, std::optional<bool>& sourceUnchanged);
// The same for a caller that holds the bytes that were hashed: the file is
// compared with them byte for byte; fails as hash does.
void checkUnchanged(const FileURL& source, std::span<const std::uint8_t> hashedBytes,
                    std::optional<bool>& sourceUnchanged);

} // namespace sourceStage

} // namespace veltrane
