#include "VeltraneEngine/quality/QualityMeasurements.h"

namespace veltrane {

Json QualityMeasurements::toJson() const
{
    Json out = Json::object();
    out["ssim"] = ssim;
    out["chromaSSIM"] = chromaSSIM;
    out["worstTileSSIM"] = worstTileSSIM;
    out["worstEdgeTileSSIM"] = worstEdgeTileSSIM;
    json::putOptional(out, "psnr", psnr);
    out["deltaE2000Mean"] = deltaE2000Mean;
    out["deltaE2000P99"] = deltaE2000P99;
    out["deltaE2000WorstTile"] = deltaE2000WorstTile;
    out["colourCast"] = colourCast;
    out["alphaMaxError"] = alphaMaxError;
    out["alphaMeanError"] = alphaMeanError;
    out["alphaChangedFraction"] = alphaChangedFraction;
    out["blocking"] = blocking;
    out["ringing"] = ringing;
    out["banding"] = banding;
    out["detailRetention"] = detailRetention;
    out["worstTileDetailRetention"] = worstTileDetailRetention;
    out["width"] = width;
    out["height"] = height;
    out["seconds"] = seconds;
    return out;
}

QualityMeasurements QualityMeasurements::fromJson(const Json& value)
{
    json::requireObject(value, "QualityMeasurements");
    QualityMeasurements m;
    m.ssim = json::requireDouble(value, "ssim");
    m.chromaSSIM = json::requireDouble(value, "chromaSSIM");
    m.worstTileSSIM = json::requireDouble(value, "worstTileSSIM");
    m.worstEdgeTileSSIM = json::requireDouble(value, "worstEdgeTileSSIM");
    m.psnr = json::optionalDouble(value, "psnr");
    m.deltaE2000Mean = json::requireDouble(value, "deltaE2000Mean");
    m.deltaE2000P99 = json::requireDouble(value, "deltaE2000P99");
    m.deltaE2000WorstTile = json::requireDouble(value, "deltaE2000WorstTile");
    m.colourCast = json::requireDouble(value, "colourCast");
    m.alphaMaxError = json::requireDouble(value, "alphaMaxError");
    m.alphaMeanError = json::requireDouble(value, "alphaMeanError");
    m.alphaChangedFraction = json::requireDouble(value, "alphaChangedFraction");
    m.blocking = json::requireDouble(value, "blocking");
    m.ringing = json::requireDouble(value, "ringing");
    m.banding = json::requireDouble(value, "banding");
    m.detailRetention = json::requireDouble(value, "detailRetention");
    m.worstTileDetailRetention = json::requireDouble(value, "worstTileDetailRetention");
    m.width = json::requireInteger(value, "width");
    m.height = json::requireInteger(value, "height");
    m.seconds = json::requireDouble(value, "seconds");
    return m;
}

} // namespace veltrane
