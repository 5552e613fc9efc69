#pragma once
// How a conversion reads its source: once at the start, hashed as it arrives,
// and again wherever a later stage needs the whole file or must know that it is
// still the file that was hashed. Every read goes through the one regular-file
// reader, so a source swapped for a FIFO, a device or a folder is refused
// before a byte is read.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

namespace sourceStage {

// Every re-read of the source that finds other bytes than were hashed at the
// start fails with this sentence and no context (sourceChanged).
inline constexpr std::string_view changedMessage = "The source file changed during processing; nothing was published.";

// The source as a conversion first reads it: one read that gives the digest
// every later re-read is compared with, and the bytes that are inspected,
// planned from and decoded.
struct SourceRead {
    std::string digest;
    // The whole file. Only its leading bytes when those are no image (the
    // rest is hashed, not kept), and none when it did not fit in memory.
    platform::SharedBytes bytes;
};

// Fails as hash does.
SourceRead read(const FileURL& source);

// The inspection of the bytes that were read; bytes that did not fit in
// memory cannot be read, as when the inspector reads the file itself.
SourceInspection inspect(const ImageInspector& inspector, const SourceRead& read, const FileURL& source);

// The whole source file, read once into memory and hashed as it arrives;
// sourceChanged unless its digest is sourceDigest. A read failure is
// std::system_error, a file that is no longer a regular file included.
platform::SharedBytes readUnchanged(const FileURL& source, std::string_view sourceDigest);

// The digest every later re-read is compared with (1 MiB reads). Fails as
// fileDigest::sha256 does.
std::string hash(const FileURL& source);

// Hashes the source again and records in sourceUnchanged whether it still is
// the one hashed at the start; throws sourceChanged when it is not.
void checkUnchanged(const FileURL& source, std::string_view sourceDigest, std::optional<bool>& sourceUnchanged);

} // namespace sourceStage

} // namespace veltrane
