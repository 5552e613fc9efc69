/*
 * Walks the directories of a classic or BigTIFF structure through the caller's read function and
 * hands their entries to a callback. readHeader settles the byte order, the field widths and the
 * first directory's offset, which walk then relies on; walkDirectory sets the first two itself and
 * needs no header. Both go through directory, which recurses into sub-directories and returns the
 * next offset of the chain. The visited offsets are never cleared, so a second walk with the same
 * object skips what the first one reached.
 */
#include "Platform/imageio/TiffDirectoryWalker.h"

#include <vector>

namespace veltrane::platform {

namespace {

// The values of these four tags are offsets of sub-directories, followed only under Layout::tiff.
constexpr std::uint16_t subIFDsTag = 330;
constexpr std::uint16_t exifTag = 34665;
constexpr std::uint16_t gpsTag = 34853;
constexpr std::uint16_t interoperabilityTag = 40965;

// Sub-directories of makers' notes, as the metadata library follows them:
// Nikon's preview, Samsung's preview, Sony's Minolta directory, Fujifilm's,
// and Olympus's equipment, settings, development, processing, focus, face
// and raw directories.
bool pointsAtMakerDirectories(std::uint16_t tag)
{
    switch (tag) {
    case 0x0011: case 0x0035: case 0xB028: case 0xF000:
    case 0x2010: case 0x2020: case 0x2030: case 0x2031: case 0x2040: case 0x2050:
    case 0x2100: case 0x2200: case 0x2300: case 0x2400: case 0x2500: case 0x2600:
    case 0x2700: case 0x2800: case 0x2900: case 0x3000:
        return true;
    default:
        return false;
    }
}

// The library reads no maker-note directory of more entries than this.
constexpr std::uint64_t mostMakerNoteEntries = 256;

// Bytes of one value of each TIFF type; the metadata library reads a type
// TIFF does not define at one byte a value.
std::uint64_t typeSize(std::uint16_t type)
{
    switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
    case 16: // LONG8
    case 17: // SLONG8
    case 18: // IFD8
        return 8;
    default:
        return 1;
    }
}

} // namespace

TiffDirectoryWalker::TiffDirectoryWalker(Read read) : read_(std::move(read)) { }

std::uint64_t TiffDirectoryWalker::unsignedValue(std::span<const std::uint8_t> bytes, std::size_t size) const
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && i < bytes.size(); ++i) {
        // i counts from the least significant byte, which big-endian data stores last: the bytes
        // 01 02 give 513 little-endian and 258 big-endian.
        const std::uint64_t byte = bytes[little_ ? i : size - 1 - i];
        value |= byte << (8 * i);
    }
    return value;
}

bool TiffDirectoryWalker::readHeader()
{
    const auto header = read_(0, 16);
    if (header.size() < 8)
        return false;
    if (header[0] == 'I' && header[1] == 'I')
        little_ = true;
    else if (header[0] == 'M' && header[1] == 'M')
        little_ = false;
    else
        return false;
    const std::uint64_t version = unsignedValue(header.subspan(2), 2);
    if (version == 42) {
        big_ = false;
        first_ = unsignedValue(header.subspan(4), 4);
        return true;
    }
    // BigTIFF states its offset size at byte 4, accepted only as 8, and has the first directory's
    // offset at byte 8 instead of 4.
    if (version == 43 && header.size() >= 16 && unsignedValue(header.subspan(4), 2) == 8) {
        big_ = true;
        first_ = unsignedValue(header.subspan(8), 8);
        return true;
    }
    return false;
}

std::optional<std::uint64_t> TiffDirectoryWalker::directory(std::uint64_t offset, bool entries, bool first,
                                                            const std::function<void(const Entry&)>& onEntry,
                                                            Layout layout)
{
    // Offset 0 ends a chain. The offset is recorded before anything is read, so a directory that
    // leads back to itself, directly or through others, is refused the second time.
    if (offset == 0 || visited_.size() >= mostDirectories || !visited_.insert(offset).second)
        return std::nullopt;
    const std::size_t countSize = big_ ? 8 : 2;
    const std::size_t entrySize = big_ ? 20 : 12;
    const std::size_t offsetSize = big_ ? 8 : 4;
    const auto countBytes = read_(offset, countSize);
    if (countBytes.size() < countSize)
        return std::nullopt;
    const std::uint64_t count = unsignedValue(countBytes, countSize);
    // Refusing the directory also ends the chain here, as its next offset is not read.
    if (count > (layout == Layout::makerNote ? mostMakerNoteEntries : mostEntries))
        return std::nullopt;
    const std::uint64_t entriesAt = offset + countSize;
    // A classic directory at offset 8 with 3 entries has them at 10 and its next offset at 10 + 3
    // × 12 = 46.
    const std::uint64_t nextAt = entriesAt + count * entrySize;
    std::vector<std::uint64_t> children;
    if (entries) {
        // This span is still in use while the pointer values are read below, so read_ must keep
        // earlier results valid across later calls.
        const auto table = read_(entriesAt, count * entrySize);
        // A table cut short by the end of the data gives its complete entries only: 30 bytes hold
        // 2 classic ones.
        const std::uint64_t whole = table.size() / entrySize;
        for (std::uint64_t index = 0; index < whole; ++index) {
            const auto at = table.subspan(static_cast<std::size_t>(index * entrySize), entrySize);
            Entry entry;
            entry.tag = static_cast<std::uint16_t>(unsignedValue(at, 2));
            entry.type = static_cast<std::uint16_t>(unsignedValue(at.subspan(2), 2));
            entry.count = unsignedValue(at.subspan(4), big_ ? 8 : 4);
            const std::uint64_t size = typeSize(entry.type);
            entry.valueBytes = size != 0 && entry.count <= UINT64_MAX / size ? entry.count * size : 0;
            entry.entryOffset = entriesAt + index * entrySize;
            const std::uint64_t valueField = entry.entryOffset + (big_ ? 12 : 8);
            // In a classic entry two SHORTs (4 bytes) lie in the value field itself; three (6
            // bytes) lie at the offset stored there.
            entry.inEntry = entry.valueBytes <= offsetSize;
            entry.valueOffset = entry.inEntry ? valueField : unsignedValue(at.subspan(big_ ? 12 : 8), offsetSize);
            entry.inFirstDirectory = first;
            onEntry(entry);
            const bool pointsAtDirectories =
                layout == Layout::makerNote ? pointsAtMakerDirectories(entry.tag)
                                            : entry.tag == exifTag || entry.tag == gpsTag ||
                                                  entry.tag == interoperabilityTag || entry.tag == subIFDsTag;
            const std::uint64_t pointerSize = entry.type == 16 || entry.type == 18 ? 8 : 4;
            // The library follows a pointer typed SLONG as well as LONG or IFD.
            if (!pointsAtDirectories || entry.valueBytes == 0 ||
                (entry.type != 4 && entry.type != 9 && entry.type != 13 && entry.type != 16 && entry.type != 18))
                continue;
            const auto values = read_(entry.valueOffset, entry.valueBytes);
            for (std::size_t at = 0; at + pointerSize <= values.size(); at += pointerSize)
                children.push_back(unsignedValue(values.subspan(at), pointerSize));
        }
    }
    // Sub-directories wait until this directory's entries have all been reported. Their returned
    // next offsets are dropped, so only the top-level chain is followed.
    for (const std::uint64_t child : children)
        directory(child, true, false, onEntry, layout);
    const auto next = read_(nextAt, offsetSize);
    if (next.size() < offsetSize)
        return std::nullopt;
    return unsignedValue(next, offsetSize);
}

void TiffDirectoryWalker::walkDirectory(std::uint64_t offset, bool littleEndian,
                                        const std::function<void(const Entry&)>& onEntry, Layout layout)
{
    little_ = littleEndian;
    // Passing false for first means these entries are never marked as the image's own.
    big_ = false;
    (void)directory(offset, true, false, onEntry, layout);
}

void TiffDirectoryWalker::walk(const std::function<void(const Entry&)>& onEntry)
{
    std::optional<std::uint64_t> next = first_;
    // Directories 0 to 3 report entries; from 4 on only the count and next offset are read.
    for (int index = 0; next; ++index)
        next = directory(*next, index < directoriesWithEntries, index == 0, onEntry, Layout::tiff);
}

} // namespace veltrane::platform
