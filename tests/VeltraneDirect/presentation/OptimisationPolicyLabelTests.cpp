// Labels of optimisation policies, including the rounding of fixed qualities
// and qualities that are no number.

#include <gtest/gtest.h>

#include <limits>

#include "VeltraneDirect/presentation/OptimisationPolicyLabel.h"

using namespace veltrane;
using veltrane::direct::optimisationPolicy::label;

TEST(OptimisationPolicyLabel, EveryPolicy)
{
    // A fixed quality is a fraction shown as a percentage and rounded to a whole number, halves
    // upwards: 0.125 gives 12.5 and so 13. A tiny negative value, -0.001, becomes 0 without a
    // minus sign. NaN and infinity have no whole number and show a dash. Target sizes use decimal
    // units, so 4,200,000 bytes read as 4.2 MB, and 500 stays in bytes.
    const std::pair<OptimisationPolicy, std::string_view> cases[] = {
        {OptimisationPolicy::lossless(), "Lossless"},
        {OptimisationPolicy::maximumQuality(), "Maximum quality"},
        {OptimisationPolicy::intelligent(), "Intelligent"},
        {OptimisationPolicy::fixedQuality(0), "Fixed quality 0"},
        {OptimisationPolicy::fixedQuality(1), "Fixed quality 100"},
        {OptimisationPolicy::fixedQuality(0.8), "Fixed quality 80"},
        {OptimisationPolicy::fixedQuality(0.125), "Fixed quality 13"},
        {OptimisationPolicy::fixedQuality(0.285), "Fixed quality 29"}, // 28.499999… in binary
        {OptimisationPolicy::fixedQuality(-0.001), "Fixed quality 0"},
        {OptimisationPolicy::fixedQuality(std::numeric_limits<double>::quiet_NaN()), "Fixed quality —"},
        {OptimisationPolicy::fixedQuality(std::numeric_limits<double>::infinity()), "Fixed quality —"},
        {OptimisationPolicy::targetSize(4'200'000), "Target size 4.2 MB"},
        {OptimisationPolicy::targetSize(500), "Target size 500 bytes"},
    };
    for (const auto& [policy, text] : cases) {
        EXPECT_EQ(label(policy), text);
    }
}
