#pragma once
// A file's embedded ICC profile, read by one rule for inspection and decoding
// alike, so that what the user is told is what the pixels are read with. The
// profile is measured before it is put together or inflated, never past
// ColourSpace::largestProfile: a profile that breaks the format's rule or is
// larger than that is damaged, and the colours are read as untagged.
//
// Every reader takes plain bytes and never reads outside them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane::platform {

namespace imageProperty {
// True when an embedded profile's colour model is not the image's (a grey or
// CMYK profile on RGB pixels): the pixels are read as untagged and the profile
// name is not stated, as with profileDamaged.
inline constexpr const char* profileMismatched = "ProfileMismatched";
} // namespace imageProperty

struct EmbeddedProfile {
    enum class State {
        absent,  // the file holds no profile
        damaged, // it holds one that cannot be read as the format's rule says
        present, // bytes holds it (still to be judged usable and fitting)
    };
    State state = State::absent;
    std::vector<std::uint8_t> bytes;

    // The signature of a JPEG ICC segment's body, before its sequence number and count.
    static constexpr std::string_view jpegSignature{"ICC_PROFILE\0", 12};
    static constexpr std::size_t jpegHeaderLength = jpegSignature.size() + 2;

    // Whether a JPEG APP2 body is one of the profile's segments.
    [[nodiscard]] static bool isJPEGSegment(std::span<const std::uint8_t> app2Body);

    // The profile of a JPEG stream: its APP2 ICC segments up to the first scan,
    // put together by libjpeg's rule: every segment states the same count n,
    // the sequence numbers 1 to n each appear once, and the parts hold at least
    // one byte and at most ColourSpace::largestProfile together. Measured
    // before anything is copied.
    [[nodiscard]] static EmbeddedProfile ofJPEG(std::span<const std::uint8_t> data);
    // The same over the segments' bodies, in file order (each starting with
    // jpegSignature; others are passed over).
    [[nodiscard]] static EmbeddedProfile ofICCSegments(std::span<const std::span<const std::uint8_t>> bodies);

    // The profile of a PNG stream: its first iCCP chunk before the image data.
    [[nodiscard]] static EmbeddedProfile ofPNG(std::span<const std::uint8_t> data);
    // The profile of one iCCP chunk's data (name, compression method, zlib
    // stream), inflated as libpng reads it: the profile's header first, then
    // exactly the length it declares, which must lie within the largest
    // profile; compressed data after it is not inflated. A name or method the
    // format does not allow, or a stream that ends or fails before the
    // declared length, is damaged.
    [[nodiscard]] static EmbeddedProfile ofICCPChunk(std::span<const std::uint8_t> chunkData);
};

} // namespace veltrane::platform
