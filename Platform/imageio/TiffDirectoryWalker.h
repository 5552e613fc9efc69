#pragma once
// The one walk over the directories of a TIFF structure: a TIFF or BigTIFF
// file, or the TIFF block of an EXIF segment or chunk. It reads through a
// function, so the walk serves bytes in memory and a file read in parts alike,
// and never reads a directory twice, whatever the offsets say.
//
// What it visits is what the readers of such a structure read: the chain of
// top-level directories, of which the first few (the image's own, the EXIF
// thumbnail's and two more, as the metadata library reads them) with their
// entries and their sub-directories (EXIF, GPS, interoperability, SubIFDs,
// whether the pointer is typed LONG, SLONG or IFD), and of the rest of the
// chain only the directories themselves, which a page count reads. A maker
// note's directory is walked with the sub-directories that makers' notes
// point at instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>

namespace veltrane::platform {

class TiffDirectoryWalker {
public:
    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint64_t count = 0;
        // count × the size of the type, a type TIFF does not define taken at one
        // byte a value as the metadata library reads it; 0 when the product
        // does not fit.
        std::uint64_t valueBytes = 0;
        // The value lies in the entry itself when it fits there, else at valueOffset.
        bool inEntry = false;
        std::uint64_t valueOffset = 0;
        // Where the entry itself lies.
        std::uint64_t entryOffset = 0;
        // Of the top-level chain's first directory (the image's own), not a sub-directory.
        bool inFirstDirectory = false;
    };

    // Which entries point at sub-directories, and the most entries a directory
    // may have for its entries to be read.
    enum class Layout { tiff, makerNote };

    // The chain's directories whose entries are visited.
    static constexpr int directoriesWithEntries = 4;
    // The most directories walked in all, and entries read of one directory.
    static constexpr std::size_t mostDirectories = 65536;
    static constexpr std::uint64_t mostEntries = 65535;

    // Bytes of the structure at [offset, offset + count), fewer where it ends.
    using Read = std::function<std::span<const std::uint8_t>(std::uint64_t offset, std::uint64_t count)>;

    explicit TiffDirectoryWalker(Read read);

    // Reads the header; false when it is no TIFF header.
    bool readHeader();
    bool bigTIFF() const noexcept { return big_; }
    bool littleEndian() const noexcept { return little_; }

    // Walks every directory reachable as said above, calling onEntry for each
    // entry of the directories whose entries are visited.
    void walk(const std::function<void(const Entry&)>& onEntry);

    // The entries of the one directory at offset, in the given byte order, of
    // a classic TIFF structure without a header (a maker note's own directory),
    // with its sub-directories as the layout says.
    void walkDirectory(std::uint64_t offset, bool littleEndian, const std::function<void(const Entry&)>& onEntry,
                       Layout layout = Layout::tiff);

    // A value of the structure's byte order at the start of bytes (which must hold it).
    std::uint64_t unsignedValue(std::span<const std::uint8_t> bytes, std::size_t size) const;

private:
    std::optional<std::uint64_t> directory(std::uint64_t offset, bool entries, bool first,
                                           const std::function<void(const Entry&)>& onEntry, Layout layout);

    Read read_;
    bool little_ = true;
    bool big_ = false;
    std::uint64_t first_ = 0;
    std::set<std::uint64_t> visited_;
};

} // namespace veltrane::platform
