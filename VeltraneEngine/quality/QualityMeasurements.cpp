#include "VeltraneEngine/quality/QualityMeasurements.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

constexpr auto measurementFields = json::fields(
    json::required("ssim", &QualityMeasurements::ssim), json::required("chromaSSIM", &QualityMeasurements::chromaSSIM),
    json::required("worstTileSSIM", &QualityMeasurements::worstTileSSIM),
    json::required("worstEdgeTileSSIM", &QualityMeasurements::worstEdgeTileSSIM),
    json::optional("psnr", &QualityMeasurements::psnr),
    json::required("deltaE2000Mean", &QualityMeasurements::deltaE2000Mean),
    json::required("deltaE2000P99", &QualityMeasurements::deltaE2000P99),
    json::required("deltaE2000WorstTile", &QualityMeasurements::deltaE2000WorstTile),
    json::required("colourCast", &QualityMeasurements::colourCast),
    json::required("alphaMaxError", &QualityMeasurements::alphaMaxError),
    json::required("alphaMeanError", &QualityMeasurements::alphaMeanError),
    json::required("alphaChangedFraction", &QualityMeasurements::alphaChangedFraction),
    json::required("blocking", &QualityMeasurements::blocking),
    json::required("ringing", &QualityMeasurements::ringing), json::required("banding", &QualityMeasurements::banding),
    json::required("worstTileBanding", &QualityMeasurements::worstTileBanding),
    json::required("detailRetention", &QualityMeasurements::detailRetention),
    json::required("worstTileDetailRetention", &QualityMeasurements::worstTileDetailRetention),
    json::required("width", &QualityMeasurements::width), json::required("height", &QualityMeasurements::height),
    json::required("seconds", &QualityMeasurements::seconds));

} // namespace

Json QualityMeasurements::toJson() const { return measurementFields.write(*this); }

QualityMeasurements QualityMeasurements::fromJson(const Json& value)
{
    // Measurements stored before the worst tile's banding was kept had only the
    // one banding figure, which their banding check compared.
    if (value.is_object() && !value.contains("worstTileBanding") && value.contains("banding")) {
        Json withWorstTile = value;
        withWorstTile["worstTileBanding"] = value["banding"];
        return measurementFields.read(withWorstTile, "QualityMeasurements");
    }
    return measurementFields.read(value, "QualityMeasurements");
}

} // namespace veltrane
