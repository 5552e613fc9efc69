#pragma once
// How coarsely a JPEG frame was coded, read from its headers up to the first
// scan: whether any of its components' quantisation tables holds a step above
// one (the frame was coded below the highest quality) and how its colour
// components are sampled against luma. Nothing is decoded; a sparse copy that
// holds only the headers serves as well as the whole file.

#include <cstdint>
#include <optional>
#include <span>

namespace veltrane::platform {

struct JpegQuantisation {
    int components = 0;
    // A table used by some component holds a step above one.
    bool stepsAboveOne = false;
    // Some colour component is sampled below luma's resolution, across or down.
    bool subsampledChroma = false;
    // Every colour component is sampled at half luma's resolution or less, both
    // across and down (4:2:0 or coarser).
    bool chromaHalvedBothWays = false;

    friend bool operator==(const JpegQuantisation&, const JpegQuantisation&) = default;

    // None for bytes that are no Huffman-coded DCT JPEG (baseline, extended or
    // progressive), whose frame header cannot be read, or whose components
    // name a table the headers do not define before the first scan.
    static std::optional<JpegQuantisation> read(std::span<const std::uint8_t> bytes);
};

} // namespace veltrane::platform
