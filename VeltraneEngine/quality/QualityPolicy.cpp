/*
 * Converts a set of quality thresholds to and from JSON and supplies two ready-made sets. One
 * field table drives both directions, so what is written and what is read share the same keys. The
 * built-in sets are filled by position, which ties this code to the order of the struct's members.
 */
#include "VeltraneEngine/quality/QualityPolicy.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// A member added to the struct reaches JSON only once it has an entry here. The quoted keys are
// the stored format, so renaming one stops existing JSON from being read. Status goes through
// statusNames, as text rather than a number.
constexpr auto policyFields =
    json::fields(json::required("name", &QualityPolicy::name),
                 json::required("status", &QualityPolicy::status, QualityPolicy::statusNames),
                 json::required("minimumSSIM", &QualityPolicy::minimumSSIM),
                 json::required("minimumChromaSSIM", &QualityPolicy::minimumChromaSSIM),
                 json::required("minimumWorstTileSSIM", &QualityPolicy::minimumWorstTileSSIM),
                 json::required("minimumWorstEdgeTileSSIM", &QualityPolicy::minimumWorstEdgeTileSSIM),
                 json::required("maximumDeltaE2000P99", &QualityPolicy::maximumDeltaE2000P99),
                 json::required("maximumDeltaE2000WorstTile", &QualityPolicy::maximumDeltaE2000WorstTile),
                 json::required("maximumColourCast", &QualityPolicy::maximumColourCast),
                 json::required("maximumAlphaError", &QualityPolicy::maximumAlphaError),
                 json::required("maximumBlocking", &QualityPolicy::maximumBlocking),
                 json::required("maximumRinging", &QualityPolicy::maximumRinging),
                 json::required("maximumBanding", &QualityPolicy::maximumBanding),
                 json::required("minimumWorstTileDetailRetention", &QualityPolicy::minimumWorstTileDetailRetention));

} // namespace

Json QualityPolicy::toJson() const { return policyFields.write(*this); }

QualityPolicy QualityPolicy::fromJson(const Json& value) { return policyFields.read(value, "QualityPolicy"); }

// Function-local statics: initialised once, safely under concurrent first use.
const QualityPolicy& QualityPolicy::provisionalHigh()
{
    // Values follow declaration order: 0.9711 is minimumSSIM, 0.6776 minimumChromaSSIM, and so on
    // to 0.7149 for minimumWorstTileDetailRetention. Swapping two doubles still compiles, and a
    // value left off the end becomes 0.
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
    // The object lives until program exit, so callers may keep the reference.
    return policy;
}

const QualityPolicy& QualityPolicy::provisionalStandard()
{
    // Looser than provisionalHigh on most thresholds, but maximumAlphaError is 0 in both and
    // maximumColourCast is slightly lower (1.34 against 1.341), so meeting the high policy does
    // not by itself imply meeting this one.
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
