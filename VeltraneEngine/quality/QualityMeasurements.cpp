/*
 * Converts a set of measurements to and from JSON. A field table carries all but worstTileBanding,
 * which is handled by hand after the table's pass in both directions, because its absence has a
 * meaning of its own: the same as the mean banding.
 */
#include "VeltraneEngine/quality/QualityMeasurements.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Only psnr is optional, since identical luma planes have no finite value. A new field needs an
// entry here, or a round trip loses its value.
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
    json::required("detailRetention", &QualityMeasurements::detailRetention),
    json::required("worstTileDetailRetention", &QualityMeasurements::worstTileDetailRetention),
    json::required("width", &QualityMeasurements::width), json::required("height", &QualityMeasurements::height),
    json::required("seconds", &QualityMeasurements::seconds));

} // namespace

// The worst region's banding is written only where it differs from the mean:
// a stored measurement without it (or from before it was kept) reads it as the
// mean, which is what its banding check compared, and is written back unchanged.
constexpr const char* worstTileBandingKey = "worstTileBanding";

Json QualityMeasurements::toJson() const
{
    Json written = measurementFields.write(*this);
    // With banding 0.02, a worst region of 0.02 writes no key, and one of 0.3 writes 0.3.
    if (worstTileBanding != banding)
        written[worstTileBandingKey] = worstTileBanding;
    return written;
}

QualityMeasurements QualityMeasurements::fromJson(const Json& value)
{
    QualityMeasurements read = measurementFields.read(value, "QualityMeasurements");
    // Must come after the table's read, which supplies banding, and before the lookup, which may
    // replace it. Left at the default 0, a missing key would let the banding check pass too
    // easily.
    read.worstTileBanding = read.banding;
    if (const auto found = value.find(worstTileBandingKey); found != value.end() && !found->is_null())
        read.worstTileBanding = json::readPlain<double>(*found, worstTileBandingKey);
    return read;
}

} // namespace veltrane
