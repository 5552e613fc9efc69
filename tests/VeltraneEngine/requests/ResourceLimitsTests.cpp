/*
 * Covers the JSON forms of the resource limits and of the orientation policy. The limits are three
 * required 64-bit integers, read without any range check, while the policy is a bare string that
 * has to match a raw value exactly. Accepted values are sent through text and back, and refusals
 * have to arrive as JsonDecodingError.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/requests/ResourceLimits.h"

using namespace veltrane;

TEST(ResourceLimits, DefaultsAndJsonRoundTrips)
{
    const ResourceLimits defaults = ResourceLimits::defaults();
    // That is 512 MiB decoded and 2 GiB working; the latter is one more than a signed 32-bit
    // integer can hold.
    EXPECT_EQ(defaults, (ResourceLimits{65535, 536870912, 2147483648}));
    EXPECT_EQ(defaults.toJson(),
              json::parse(R"({"maxPixelDimension":65535,"maxDecodedBytes":536870912,"maxWorkingBytes":2147483648})"));

    // Zero, negative and extreme limits read back unchanged, so fromJson cannot be relied on to
    // reject them. 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992;
    // that row fails if the numbers ever pass through floating point.
    for (const ResourceLimits& limits : std::vector<ResourceLimits>{
             defaults, {0, 0, 0}, {-1, -536870912, INT64_MIN}, {INT64_MAX, 1, 9007199254740993}}) {
        const Json written = limits.toJson();
        EXPECT_EQ(written.size(), 3u);
        EXPECT_EQ(ResourceLimits::fromJson(json::parse(written.dump())), limits) << written.dump();
    }
    // Unknown members are ignored.
    EXPECT_EQ(ResourceLimits::fromJson(
                  json::parse(R"({"maxPixelDimension":1,"maxDecodedBytes":2,"maxWorkingBytes":3,"maxThreads":4})")),
              (ResourceLimits{1, 2, 3}));
}

TEST(ResourceLimits, JsonRefusals)
{
    // Misspelt keys fail because unknown members are ignored, which leaves the real key missing.
    // 9223372036854775808 is one above INT64_MAX and must be refused, not wrapped to a negative
    // limit.
    const std::vector<std::string> documents = {
        R"({"maxDecodedBytes":2,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxDecodedBytes":2})",
        R"({"MaxPixelDimension":1,"maxDecodedBytes":2,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxdecodedbytes":2,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxDecodedBytes":2,"max_working_bytes":3})",
        R"({"maxPixelDimension":1.5,"maxDecodedBytes":2,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxDecodedBytes":2,"maxWorkingBytes":2147483648.5})",
        R"({"maxPixelDimension":"1","maxDecodedBytes":2,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxDecodedBytes":null,"maxWorkingBytes":3})",
        R"({"maxPixelDimension":1,"maxDecodedBytes":2,"maxWorkingBytes":9223372036854775808})",
        R"([65535,536870912,2147483648])",
        R"(null)",
    };
    for (const std::string& document : documents)
        EXPECT_THROW(ResourceLimits::fromJson(json::parse(document)), JsonDecodingError) << document;
}

TEST(OrientationPolicy, RawValuesAndRefusals)
{
    const auto all = orientationPolicyNames.allCases();
    // Guards the indexing below. The order of the cases is fixed too, not just their number.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], OrientationPolicy::normalize);
    EXPECT_EQ(all[1], OrientationPolicy::preserveTag);
    EXPECT_EQ(rawValue(OrientationPolicy::normalize), "normalize");
    EXPECT_EQ(rawValue(OrientationPolicy::preserveTag), "preserveTag");
    for (OrientationPolicy policy : all) {
        EXPECT_EQ(toJson(policy), Json(std::string(rawValue(policy))));
        EXPECT_EQ(orientationPolicyFromJson(json::parse(toJson(policy).dump())), policy);
    }
    // Neither a number nor the case-object form that compression uses is accepted for a policy.
    for (const char* bad :
         {R"("normalise")", R"("Normalize")", R"("preservetag")", R"("")", R"(0)", R"({"normalize":{}})"})
        EXPECT_THROW(orientationPolicyFromJson(json::parse(bad)), JsonDecodingError) << bad;
}
