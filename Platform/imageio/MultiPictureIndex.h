#pragma once
// The multi-picture index of a JPEG (an APP2 segment "MPF\0" holding a TIFF
// structure): the pictures a camera's large preview, a stereo pair or a
// phone's gain map add after the first, each a whole JPEG stream at an offset
// counted from the index's own TIFF header. Reading is bounded by the bytes
// given and never fails; what does not fit is reported, not guessed at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrane::platform {

struct MultiPictureIndex {
    struct Entry {
        std::uint32_t attribute = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0; // 0 for the first picture, which holds the index
        // Where in the segment's body the size and the offset are stored.
        std::size_t sizeField = 0;
        std::size_t offsetField = 0;
    };

    // The TIFF header follows "MPF\0" in the segment's body.
    static constexpr std::size_t headerInBody = 4;

    bool bigEndian = true;
    std::vector<Entry> entries; // in the index's order; empty when it lists none

    // The index in the body of an APP2 segment (the bytes after its length);
    // none when the body is no index or does not walk: another signature or
    // byte order, a directory or an entry list outside the body, an entry
    // list whose length is not a multiple of 16, or two entry lists.
    static std::optional<MultiPictureIndex> read(std::span<const std::uint8_t> body);
    // The entries a forgiving reader follows in a body that may be damaged or
    // cut short: those of the first entry list that lie inside the body, an
    // entry list's stray bytes past a multiple of 16 left out; none when the
    // header or the directory does not read.
    static MultiPictureIndex readListed(std::span<const std::uint8_t> body);
};

// The pictures after the first that a JPEG's index lists, located in its bytes.
struct ListedPictures {
    enum class State {
        none,    // no index before the first scan
        sound,   // every listed picture located
        damaged, // two indexes, one that does not read, or a picture that cannot be located
    };
    struct Picture {
        std::size_t entry = 0; // its place in the index; the first picture is entry 0
        std::size_t start = 0; // of its start-of-image marker in the bytes
        std::size_t end = 0;   // as its size states, cut at the end of the bytes
        bool cut = false;      // its size runs past the end of the bytes
    };

    // The most pictures after the first that are located: more than any
    // camera, stereo pair or gain map lists, and few enough that reading each
    // one (its own metadata, its rebuild) stays a small multiple of reading the
    // first. An index listing more is damaged.
    static constexpr std::size_t mostPictures = 64;

    State state = State::none;
    std::size_t segmentOffset = 0; // of the 0xFF opening the index's segment
    std::size_t header = 0;        // of the index's TIFF header, where offsets count from
    MultiPictureIndex index;
    std::vector<Picture> pictures; // in the order they lie in the bytes

    // The index is damaged when its first entry has an offset or it lists more
    // than mostPictures pictures, and a picture when its offset lies outside
    // the bytes or before the end of the index's segment, when it does not open
    // with a start of image, when two pictures overlap (two entries naming the
    // same picture among them; a picture cut short spans the rest of the
    // bytes), or when an entry after the first has an offset of 0 with a size
    // (an entry of neither lists a picture not in the file). A picture cut short
    // is located; whoever copies pictures refuses one. An extract of a large
    // file keeps each picture's opening and states that as its size.
    static ListedPictures locate(std::span<const std::uint8_t> jpeg);
};

} // namespace veltrane::platform
