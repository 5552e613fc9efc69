#pragma once
// What an inspection reads of a source file. A small file is read whole. Of a
// larger one only the parts its format's readers look at are read (headers,
// metadata blocks, the descriptions of frames), never its image data, and
// never more than a fixed bound, whatever the file claims:
//  - where a format points into itself by offsets (JPEG's multi-picture index,
//    WebP's chunks, TIFF's directories, HEIF's item locations, BMP), the parts
//    lie at their own offsets in a sparse copy whose other bytes read as zeros;
//  - a PNG or GIF, whose readers only walk forward, is condensed to its chunks
//    or blocks with the image data left out.
// Either way the format's readers are the very ones that read whole files.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Platform/system/PlatformError.h"
#include "Platform/system/RegularFile.h"
#include "Platform/system/SparseBytes.h"

namespace veltrane::platform {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class SourceExtract {
public:
    // A source up to this size is read whole: the bytes an inspection needs and
    // a decode would read anyway.
    static constexpr std::uint64_t wholeReadBytes = std::uint64_t{16} << 20;
    // The most the parts of a larger source may hold in memory.
    static constexpr std::uint64_t partsBound = std::uint64_t{64} << 20;

    // The parts a format's readers need hold more than partsBound.
    class TooLarge : public PlatformError {
    public:
        TooLarge() : PlatformError(Kind::outOfMemory, "the parts an inspection needs exceed their bound") { }
    };

    // Bytes already in memory, taken whole.
    static std::shared_ptr<const SourceExtract> whole(SharedBytes bytes);
    // The file's bytes, read from where its reading stands (its start): whole up
    // to wholeReadBytes (or wholeLimit, for tests), else the parts its format
    // needs, read without moving the sequential reading. A file that is no
    // recognised image gives its leading bytes alone; a small one is still read
    // to its end, for a digest. Throws RegularFile::Failure and TooLarge.
    static std::shared_ptr<const SourceExtract> read(RegularFile& file, std::uint64_t wholeLimit = wholeReadBytes);

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::uint64_t fileSize() const noexcept { return fileSize_; }
    // The whole file; null when only parts were read.
    const SharedBytes& wholeBytes() const noexcept { return whole_; }
    bool isWhole() const noexcept { return whole_ != nullptr; }
    // The memory the extract holds: the whole bytes, the condensed stream, or
    // the pages of the sparse copy that were written.
    std::uint64_t heldBytes() const noexcept { return held_; }

private:
    friend class FileParts;
    SourceExtract() = default;

    SharedBytes whole_;
    std::shared_ptr<const SparseBytes> sparse_;
    std::unique_ptr<std::uint8_t[]> condensed_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t held_ = 0;
};

// What a format's extractor reads the file through, counting what it keeps
// against the bound.
class FileParts {
public:
    explicit FileParts(RegularFile& file);

    std::uint64_t fileSize() const noexcept { return size_; }

    // Copies [offset, offset + count) of the file, cut at its end, to the same
    // offsets of the sparse copy, and gives what was copied (also where the
    // copy already held it); the extractor may amend it, as where it empties
    // an entry whose value it leaves out.
    std::span<std::uint8_t> place(std::uint64_t offset, std::uint64_t count);
    // The bytes placed so far at their offsets; zeros elsewhere.
    std::span<const std::uint8_t> placed() const;

    // Up to count (at most 64 KiB) bytes at offset, fewer where the file ends,
    // valid until the next call: read through a window of the file, so a walk
    // forward over small records costs one read call a block.
    std::span<const std::uint8_t> peek(std::uint64_t offset, std::size_t count);
    // The byte at offset, none past the end (peek).
    std::optional<std::uint8_t> byteAt(std::uint64_t offset);
    // Whether any byte from offset to the end of the file is not zero.
    bool anyNonZeroFrom(std::uint64_t offset);
    // The offset of the first byte from offset on that equals value; none up to the end.
    std::optional<std::uint64_t> find(std::uint64_t offset, std::uint8_t value);
    // Reads [offset, offset + count) of the file, cut at its end, into buffer
    // without keeping it.
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& buffer);
    static constexpr std::size_t windowSize = std::size_t{64} << 10;
    // Appends bytes to the condensed stream.
    void keep(std::span<const std::uint8_t> bytes);
    // Appends [offset, offset + count) of the file, cut at its end, to the condensed stream.
    void keepFrom(std::uint64_t offset, std::uint64_t count);
    // The condensed stream so far, and a change to bytes already in it.
    std::span<const std::uint8_t> kept() const noexcept { return {condensed_.get(), condensedSize_}; }
    void amendKept(std::size_t offset, std::span<const std::uint8_t> bytes);

    // The extract: the sparse copy, or the condensed stream when anything was kept.
    std::shared_ptr<const SourceExtract> finish();

private:
    void count(std::uint64_t bytes);
    // The file's bytes at [offset, offset + count), cut at its end: small reads
    // come from a window of the file read a block at a time, so a walk over many
    // small records costs one read call a block.
    std::span<const std::uint8_t> fetch(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& large);
    // Room for count more bytes at the end of the condensed stream, left as
    // they are (they are written at once) and counted as kept.
    std::uint8_t* extendKept(std::size_t count);

    RegularFile& file_;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    std::uint64_t size_;
    std::shared_ptr<SparseBytes> sparse_;
    std::set<std::uint64_t> pages_;
    // The condensed stream: never zero-filled before a read fills it, which
    // for megabytes of metadata costs as much as the read.
    std::unique_ptr<std::uint8_t[]> condensed_;
    std::size_t condensedSize_ = 0;
    std::size_t condensedCapacity_ = 0;
    bool condensing_ = false;
    std::uint64_t held_ = 0;
};

} // namespace veltrane::platform
