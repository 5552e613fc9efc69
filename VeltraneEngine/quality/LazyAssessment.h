#pragma once
// A candidate judged as its measures arrive, cheapest first, ending at the first
// group of measures with a check that fails: a search judges many candidates,
// most of which fail, and need not take the dearest measures (the CIELAB and
// CIEDE2000 of the colour difference) of any that fails an earlier one.

#include <functional>
#include <string_view>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/quality/QualityMeasurements.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

namespace qualityMetrics {

// The measures of a candidate in groups, cheapest first: the luma structure
// (ssim, worstTileSSIM, worstEdgeTileSSIM, psnr), ringing, blocking, banding
// (banding and worstTileBanding), the remaining ones (chromaSSIM, the alpha
// errors, detail retention), and last the colour difference (deltaE2000Mean,
// deltaE2000P99, deltaE2000WorstTile, colourCast).
enum class MeasureGroup { structure, ringing, blocking, banding, remaining, colour };

// Asked after each group but the last with the measurements so far; false ends
// the measurement there, and the fields of later groups keep their defaults.
using MeasureGate = std::function<bool(MeasureGroup, const QualityMeasurements&)>;

// Measured group by group as the gate allows; the colour difference takes a pass
// of its own over the sampled rows, made only when the gate lets every other
// group through. Each field it measures equals the one-pass measure's (bar
// seconds). Throws as measure() does.
QualityMeasurements measure(const platform::PlatformImage& candidate, const Reference& reference,
                            const MeasureGate& gate, PhaseTimes* times = nullptr);

} // namespace qualityMetrics

namespace lazyAssessment {

// The measure group whose measurements a check (by name) reads.
qualityMetrics::MeasureGroup groupOf(std::string_view check);

// The assessment ending after the first group with a check that fails: checks
// holds the checks of the groups measured, in check order, and passed() is what
// the whole assessment would say. A candidate that passes is measured whole and
// its assessment equals QualityAssessment::assess's (bar the measurement's seconds).
QualityAssessment assessUntilFailure(const platform::PlatformImage& candidate,
                                     const QualityAssessment::Reference& reference, const QualityPolicy& policy);

} // namespace lazyAssessment

} // namespace veltrane
