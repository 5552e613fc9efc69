#include "VeltraneEngine/quality/QualityCheck.h"

namespace veltrane {

Json QualityCheck::toJson() const
{
    return Json{{"name", name}, {"value", value}, {"limit", limit}, {"direction", directionNames.name(direction)}};
}

QualityCheck QualityCheck::fromJson(const Json& value)
{
    json::requireObject(value, "QualityCheck");
    return QualityCheck{json::requireString(value, "name"), json::requireDouble(value, "value"),
                        json::requireDouble(value, "limit"),
                        directionNames.read(json::requireMember(value, "direction"))};
}

std::vector<QualityCheck> QualityCheck::checks(const QualityMeasurements& m, const QualityPolicy& p)
{
    constexpr auto atLeast = Direction::atLeast;
    constexpr auto atMost = Direction::atMost;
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
        {"banding", m.banding, p.maximumBanding, atMost},
        {"worstTileDetailRetention", m.worstTileDetailRetention, p.minimumWorstTileDetailRetention, atLeast},
    };
}

} // namespace veltrane
