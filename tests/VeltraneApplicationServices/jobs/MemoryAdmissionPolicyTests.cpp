/*
 * Checks the arithmetic that turns a job's estimated peak memory into the bytes to reserve for it,
 * and the JSON form of the policy behind it. The amount is the peak less the process baseline,
 * multiplied by the overhead factor and rounded up, and it stays between 0 and the largest 64-bit
 * value even for extreme input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"

using namespace veltrane;

namespace {

// As a double this rounds up to 2^63, one more than the type holds, so a scaled amount must be
// capped before it is converted back.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(MemoryAdmissionPolicy, AdmitsTheScaledEstimateAboveTheBaseline)
{
    struct Case {
        std::int64_t peak;
        std::int64_t baseline;
        double factor;
        std::int64_t expected;
    };
    // The first row works out as 116777216 - 16777216 = 100000000, times 1.6 = 160000000. In the
    // last row the difference is too far below zero for 64 bits, and it must end at 0 rather than
    // wrap round to a large reservation.
    const Case cases[] = {
        {116777216, 16777216, 1.6, 160000000}, // the engine's usual baseline under the default policy
        {16777216, 16777216, 1.6, 0},
        {1000, 5000, 1.6, 0},              // below the baseline reserves nothing
        {3, 0, 1.5, 5},                    // 4.5 is rounded up
        {1000, 0, 0.5, 1000},              // a factor below 1 counts as 1
        {1000, 0, std::nan(""), 1000},     // and so does one that is not a number
        {largest, -largest, 1.6, largest}, // a difference beyond 64 bits
        {largest, 0, 2.0, largest},        // a product beyond 64 bits
        {1000, 0, std::numeric_limits<double>::infinity(), largest},
        {std::numeric_limits<std::int64_t>::min(), largest, 1.6, 0},
    };
    for (const Case& c : cases) {
        MemoryAdmissionPolicy policy;
        policy.concurrencyOverheadFactor = c.factor;
        EXPECT_EQ(policy.admissionBytes(c.peak, c.baseline), c.expected)
            << c.peak << " above " << c.baseline << " by " << c.factor;
    }

    WorkingMemoryEstimate estimate;
    estimate.peakBytes = 116777216;
    estimate.processBaselineBytes = 16777216;
    // The overload for an estimate must agree with the first row above, with the default factor of
    // 1.6.
    EXPECT_EQ(MemoryAdmissionPolicy::defaults().admissionBytes(estimate), 160000000);
}

TEST(MemoryAdmissionPolicy, JSONUsesTheFieldNamesAndRefusesAMissingOne)
{
    const MemoryAdmissionPolicy defaults = MemoryAdmissionPolicy::defaults();
    EXPECT_EQ(defaults.physicalMemoryFraction, 0.4);
    EXPECT_EQ(defaults.warningFraction, 0.5);
    EXPECT_EQ(defaults.concurrencyOverheadFactor, 1.6);

    // These fractions are exact in binary, so comparing them with == after the round trip is
    // sound.
    const MemoryAdmissionPolicy policy{0.25, 0.75, 2.0};
    const Json json = policy.toJson();
    EXPECT_EQ(json, Json::parse(R"({"physicalMemoryFraction":0.25,"warningFraction":0.75,
                                    "concurrencyOverheadFactor":2.0})"));
    EXPECT_EQ(MemoryAdmissionPolicy::fromJson(json), policy);

    Json missing = json;
    missing.erase("warningFraction");
    EXPECT_THROW(MemoryAdmissionPolicy::fromJson(missing), JsonDecodingError);
    EXPECT_THROW(MemoryAdmissionPolicy::fromJson(Json::array()), JsonDecodingError);
}
