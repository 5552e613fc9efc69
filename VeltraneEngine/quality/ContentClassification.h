#pragma once
// What a reference image shows, judged from its comparison planes: the share
// of flat, gradient, textured and edge-dense 32-pixel tiles, the kind of
// content they add up to, the distinct colours among sampled pixels and
// whether any pixel is not opaque.

#include <cstdint>
#include <span>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/QualityMetrics.h"

namespace veltrane {

struct ContentClassification {
    enum class Kind { photographic, graphics, text, mixed };
    static constexpr json::EnumNames<Kind, 4> kindNames{{{
        {Kind::photographic, "photographic"},
        {Kind::graphics, "graphics"},
        {Kind::text, "text"},
        {Kind::mixed, "mixed"},
    }}};

    // The walk over sampled pixels stops once it has seen more keys than this.
    static constexpr std::int64_t distinctColourLimit = 4096;
    static constexpr std::int64_t distinctColourSamples = 262144;

    Kind kind = Kind::mixed;
    double flatFraction = 0;
    double gradientFraction = 0;
    double texturedFraction = 0;
    double edgeDenseFraction = 0;
    // Distinct 8-bit Y'CbCr triples among the sampled pixels, at most 4096.
    std::int64_t distinctColours = 0;
    bool hasTransparency = false;

    friend bool operator==(const ContentClassification&, const ContentClassification&) = default;

    Json toJson() const;
    static ContentClassification fromJson(const Json& value);

    // tileEdgeFractions: the reference luma's edge analysis, one per tile.
    static ContentClassification classify(const qualityMetrics::Planes& planes,
                                          std::span<const double> tileEdgeFractions);
};

} // namespace veltrane
