#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

Json QualityPolicy::toJson() const
{
    Json out = Json::object();
    out["name"] = name;
    out["status"] = statusNames.name(status);
    out["minimumSSIM"] = minimumSSIM;
    out["minimumChromaSSIM"] = minimumChromaSSIM;
    out["minimumWorstTileSSIM"] = minimumWorstTileSSIM;
    out["minimumWorstEdgeTileSSIM"] = minimumWorstEdgeTileSSIM;
    out["maximumDeltaE2000P99"] = maximumDeltaE2000P99;
    out["maximumDeltaE2000WorstTile"] = maximumDeltaE2000WorstTile;
    out["maximumColourCast"] = maximumColourCast;
    out["maximumAlphaError"] = maximumAlphaError;
    out["maximumBlocking"] = maximumBlocking;
    out["maximumRinging"] = maximumRinging;
    out["maximumBanding"] = maximumBanding;
    out["minimumWorstTileDetailRetention"] = minimumWorstTileDetailRetention;
    return out;
}

QualityPolicy QualityPolicy::fromJson(const Json& value)
{
    json::requireObject(value, "QualityPolicy");
    QualityPolicy p;
    p.name = json::requireString(value, "name");
    p.status = statusNames.read(json::requireMember(value, "status"));
    p.minimumSSIM = json::requireDouble(value, "minimumSSIM");
    p.minimumChromaSSIM = json::requireDouble(value, "minimumChromaSSIM");
    p.minimumWorstTileSSIM = json::requireDouble(value, "minimumWorstTileSSIM");
    p.minimumWorstEdgeTileSSIM = json::requireDouble(value, "minimumWorstEdgeTileSSIM");
    p.maximumDeltaE2000P99 = json::requireDouble(value, "maximumDeltaE2000P99");
    p.maximumDeltaE2000WorstTile = json::requireDouble(value, "maximumDeltaE2000WorstTile");
    p.maximumColourCast = json::requireDouble(value, "maximumColourCast");
    p.maximumAlphaError = json::requireDouble(value, "maximumAlphaError");
    p.maximumBlocking = json::requireDouble(value, "maximumBlocking");
    p.maximumRinging = json::requireDouble(value, "maximumRinging");
    p.maximumBanding = json::requireDouble(value, "maximumBanding");
    p.minimumWorstTileDetailRetention = json::requireDouble(value, "minimumWorstTileDetailRetention");
    return p;
}

// Function-local statics: initialised once, safely under concurrent first use.
const QualityPolicy& QualityPolicy::provisionalHigh()
{
    static const QualityPolicy policy{"provisional-high",
                                      Status::provisional,
                                      0.9711,
                                      0.6776,
                                      0.4227,
                                      0.791,
                                      22.2,
                                      7.92,
                                      1.341,
                                      0,
                                      0.675,
                                      1.458,
                                      0.606,
                                      0.7149};
    return policy;
}

const QualityPolicy& QualityPolicy::provisionalStandard()
{
    static const QualityPolicy policy{"provisional-standard",
                                      Status::provisional,
                                      0.9601,
                                      0.675,
                                      0.3929,
                                      0.739,
                                      23.27,
                                      8.23,
                                      1.34,
                                      0,
                                      1.305,
                                      2.135,
                                      0.762,
                                      0.4367};
    return policy;
}

} // namespace veltrane
