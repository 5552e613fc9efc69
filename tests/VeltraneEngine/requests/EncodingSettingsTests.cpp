/*
 * Covers the JSON form and the equality of the compression choice and of the encoding settings
 * that contain it. Compression is written as an object with one case key whose value holds the
 * payload, and the settings nest that object beside the format and the optional fields. Tables of
 * JSON literals drive the reading side, where a refusal has to surface as JsonDecodingError, and
 * round trips tie writing to reading.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VeltraneEngine/requests/EncodingSettings.h"

using namespace veltrane;

// Only the two case names count towards the one-key rule. A lossy object with an extra "level"
// therefore reads, "level" alone has no known key and fails, and both cases together make two and
// fail. Quality is stored as given, so 1.5 reads without complaint; the range is left to the
// encoder's validate.
TEST(Compression, CaseObjects)
{
    const std::string keyCount = "Invalid number of keys found, expected one.";
    struct Case {
        const char* json;
        // Absent when the read has to fail; the message is then compared only if the row gives
        // one.
        std::optional<Compression> expected;
        std::string message = {};
    };
    const std::vector<Case> cases = {
        {R"({"lossless":{}})", Compression::lossless()},
        {R"({"lossless":{"quality":3}})", Compression::lossless()},
        {R"({"lossy":{"quality":0.8}})", Compression::lossy(0.8)},
        {R"({"lossy":{"quality":1}})", Compression::lossy(1)},
        {R"({"lossy":{"quality":1.5},"level":9})", Compression::lossy(1.5)},
        {R"({"lossless":true})", std::nullopt},
        {R"({"lossy":{}})", std::nullopt},
        {R"({"lossy":{"quality":"0.8"}})", std::nullopt},
        {R"({})", std::nullopt, keyCount},
        {R"({"level":9})", std::nullopt, keyCount},
        {R"({"lossless":{},"lossy":{"quality":0.8}})", std::nullopt, keyCount},
        {R"("lossless")", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json document = Json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(Compression::fromJson(document), *c.expected) << c.json;
            continue;
        }
        try {
            Compression::fromJson(document);
            ADD_FAILURE() << c.json;
        } catch (const JsonDecodingError& error) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(error.what()), c.message) << c.json;
            }
        }
    }
    EXPECT_EQ(Compression::lossy(0.8).toJson(), Json::parse(R"({"lossy":{"quality":0.8}})"));
    EXPECT_EQ(Compression::lossless().toJson(), Json::parse(R"({"lossless":{}})"));
}

TEST(Compression, QualitiesCompareAsNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Compression notANumber = Compression::lossy(nan);
    // Follows IEEE rules: a lossy value holding NaN does not equal even itself, so it cannot be
    // found again by comparison.
    EXPECT_FALSE(notANumber == notANumber);
    EXPECT_EQ(Compression::lossy(0), Compression::lossy(-0.0));
    EXPECT_NE(Compression::lossless(), Compression::lossy(1));
    EXPECT_NE(Compression::lossy(0.8), Compression::lossy(0.80001));
    EXPECT_TRUE(Compression::lossless().isLossless());
    EXPECT_FALSE(Compression::lossy(1).isLossless());
}

TEST(EncodingSettings, JsonLeavesOutAbsentFields)
{
    const EncodingSettings plain = EncodingSettings::jpeg(0.85);
    EXPECT_EQ(plain.toJson(), Json::parse(R"({"format":"jpeg","compression":{"lossy":{"quality":0.85}}})"));
    EXPECT_EQ(EncodingSettings::fromJson(plain.toJson()), plain);
    EXPECT_EQ(EncodingSettings::losslessPNG().toJson(),
              Json::parse(R"({"format":"png","compression":{"lossless":{}}})"));
    // Equal addresses show that repeated calls hand out the same object rather than a fresh one.
    EXPECT_EQ(&EncodingSettings::losslessPNG(), &EncodingSettings::losslessPNG());

    // All four optional settings are filled, so one that was dropped in writing or reading would
    // break the final comparison.
    EncodingSettings full{
        ImageFormat::webp,
        Compression::lossless(),
        "libwebp",
        0.5,
        OutputMetadata{MetadataPolicy::privacy, std::vector<std::uint8_t>{'<', 'x', '/', '>'}, {}, {}, {}},
        ChromaSubsampling::yuv444};
    const Json written = full.toJson();
    EXPECT_EQ(written["chroma"], "yuv444");
    EXPECT_EQ(written["encoderID"], "libwebp");
    EXPECT_EQ(written["timeBudgetSeconds"], 0.5);
    EXPECT_EQ(written["metadata"]["policy"], "privacy");
    EXPECT_EQ(EncodingSettings::fromJson(Json::parse(written.dump())), full);

    // An explicit null reads the same as a missing key for these four, although the writer leaves
    // such keys out.
    Json nulls = plain.toJson();
    nulls["encoderID"] = nullptr;
    nulls["timeBudgetSeconds"] = nullptr;
    nulls["metadata"] = nullptr;
    nulls["chroma"] = nullptr;
    EXPECT_EQ(EncodingSettings::fromJson(nulls), plain);

    // An optional field of the wrong type is refused, not treated as absent. Chroma "4:4:4" fails
    // because the raw value is "yuv444".
    for (const char* bad : {R"({"compression":{"lossless":{}}})", R"({"format":"png"})",
                            R"({"format":"gif","compression":{"lossless":{}}})",
                            R"({"format":"png","compression":{"lossless":{}},"timeBudgetSeconds":"2"})",
                            R"({"format":"png","compression":{"lossless":{}},"encoderID":7})",
                            R"({"format":"jpeg","compression":{"lossless":{}},"chroma":"4:4:4"})"})
        EXPECT_THROW(EncodingSettings::fromJson(Json::parse(bad)), JsonDecodingError) << bad;
}
