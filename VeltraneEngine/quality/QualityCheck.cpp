/*
 * Pairs quality measurements with a policy's limits as self-contained checks: each stores its
 * value, limit and direction, so it can be judged or written to JSON without the measurements or
 * policy it came from.
 */
#include "VeltraneEngine/quality/QualityCheck.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

constexpr auto checkFields =
    json::fields(json::required("name", &QualityCheck::name), json::required("value", &QualityCheck::value),
                 json::required("limit", &QualityCheck::limit),
                 json::required("direction", &QualityCheck::direction, QualityCheck::directionNames));

} // namespace

Json QualityCheck::toJson() const { return checkFields.write(*this); }

QualityCheck QualityCheck::fromJson(const Json& value) { return checkFields.read(value, "QualityCheck"); }

std::vector<QualityCheck> QualityCheck::checks(const QualityMeasurements& m, const QualityPolicy& p)
{
    constexpr auto atLeast = Direction::atLeast;
    constexpr auto atMost = Direction::atMost;
    // Each row is filled by position: name, value, limit, direction. Value and limit are both
    // doubles, so swapping them would still compile and reverse the test. With atLeast, an SSIM of
    // 0.97 passes a minimum of 0.95; with atMost, a blocking of 1.2 fails a maximum of 1.0.
    return {
        {"ssim", m.ssim, p.minimumSSIM, atLeast},
        {"chromaSSIM", m.chromaSSIM, p.minimumChromaSSIM, atLeast},
        {"worstTileSSIM", m.worstTileSSIM, p.minimumWorstTileSSIM, atLeast},
        {"worstEdgeTileSSIM", m.worstEdgeTileSSIM, p.minimumWorstEdgeTileSSIM, atLeast},
        {"deltaE2000P99", m.deltaE2000P99, p.maximumDeltaE2000P99, atMost},
        {"deltaE2000WorstTile", m.deltaE2000WorstTile, p.maximumDeltaE2000WorstTile, atMost},
        {"colourCast", m.colourCast, p.maximumColourCast, atMost},
        {"alphaMaxError", m.alphaMaxError, p.maximumAlphaError, atMost},
        {"blocking", m.blocking, p.maximumBlocking, atMost},
        {"ringing", m.ringing, p.maximumRinging, atMost},
        // The worst smooth region: one banded sky fails even when most smooth tiles are clean.
        {"banding", m.worstTileBanding, p.maximumBanding, atMost},
        {"worstTileDetailRetention", m.worstTileDetailRetention, p.minimumWorstTileDetailRetention, atLeast},
    };
}

} // namespace veltrane
