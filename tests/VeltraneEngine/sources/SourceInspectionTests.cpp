/*
 * Pins the JSON form of Determination and of the SourceInspection record that is built from it.
 * The first test decodes a table of short texts and encodes each accepted value again, so reading
 * and writing are checked against each other. The second starts from one filled record, sends it
 * through toJson and fromJson, then drops or nulls keys to separate the optional ones from the
 * required ones. Both expect JsonDecodingError when input cannot be decoded.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/sources/SourceInspection.h"

using namespace veltrane;

namespace {

// Fills the three optional fields as well, so that the full round trip covers them and the test
// can later reset them one by one. The display size is the encoded size with its sides exchanged,
// which agrees with EXIF orientation 6, a quarter turn.
SourceInspection sampleInspection()
{
    SourceInspection s;
    s.fileName = "photo.jpg";
    s.fileSizeBytes = 123456;
    s.typeIdentifier = "public.jpeg";
    s.format = ImageFormat::jpeg;
    s.frameCount = 1;
    s.encodedPixelSize = {4000, 3000};
    s.displayPixelSize = {3000, 4000};
    s.orientation = Determination<std::int64_t>::known(6);
    s.bitsPerComponent = Determination<std::int64_t>::known(8);
    s.colourModel = Determination<std::string>::known("RGB");
    s.hasAlpha = Determination<bool>::known(false);
    s.colourSpaceName = Determination<std::string>::known("kCGColorSpaceDisplayP3");
    s.embeddedProfileName = Determination<std::string>::known("Display P3");
    s.embeddedICCProfile = ICCProfileSummary{536, std::string(64, 'a'), std::string("kCGColorSpaceDisplayP3")};
    s.isWideGamut = Determination<bool>::known(true);
    s.hasAncillaryMetadata = true;
    s.descriptiveMetadata = {"GPS", "tiff:Model"};
    s.estimatedDecodedBytes = 36000000;
    s.capabilities = {true, true, true, true};
    s.warnings = {{EngineWarning::Code::hdrContent, "The source carries an HDR gain map."}};
    return s;
}

} // namespace

TEST(Determination, JsonFormAndEquality)
{
    using IntD = Determination<std::int64_t>;
    struct Case {
        const char* json;
        std::optional<IntD> expected; // none: decoding fails
    };
    // A status text that is not recognised decodes as undetermined, and matching is
    // case-sensitive, so "Known" lands there too. A status that is absent or not a string throws,
    // as does a missing or wrongly typed payload. A value beside notPresent is ignored.
    const std::vector<Case> cases = {
        {R"({"status":"known","value":6})", IntD::known(6)},
        {R"({"status":"malformed","detail":"9"})", IntD::malformed("9")},
        {R"({"status":"notPresent"})", IntD::notPresent()},
        {R"({"status":"notPresent","value":6})", IntD::notPresent()},
        {R"({"status":"undetermined"})", IntD::undetermined()},
        {R"({"status":"Known","value":6})", IntD::undetermined()},
        {R"({"status":"whatever"})", IntD::undetermined()},
        {R"({"status":"known"})", std::nullopt},
        {R"({"status":"known","value":"6"})", std::nullopt},
        {R"({"status":"known","value":6.5})", std::nullopt},
        {R"({"status":"malformed"})", std::nullopt},
        {R"({"value":6})", std::nullopt},
        {R"({"status":3})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json value = Json::parse(c.json);
        if (!c.expected) {
            EXPECT_THROW(IntD::fromJson(value), JsonDecodingError) << c.json;
            continue;
        }
        const IntD decoded = IntD::fromJson(value);
        EXPECT_EQ(decoded, *c.expected) << c.json;
        // The second pass compares values, not texts: "whatever" has become undetermined and
        // cannot be written back as it was read.
        EXPECT_EQ(IntD::fromJson(decoded.toJson()), decoded) << c.json;
    }
    EXPECT_EQ(IntD::known(6).toJson(), Json::parse(R"({"status":"known","value":6})"));
    EXPECT_EQ(IntD::notPresent().toJson(), Json::parse(R"({"status":"notPresent"})"));
    EXPECT_EQ(IntD::malformed("x").toJson(), Json::parse(R"({"status":"malformed","detail":"x"})"));
    EXPECT_NE(IntD::notPresent(), IntD::undetermined());
    EXPECT_NE(IntD::known(1), IntD::known(2));
    EXPECT_EQ(IntD::known(3).knownValue(), 3);
    // The detail of a malformed value is never offered as a known one, even when it reads as a
    // number.
    EXPECT_FALSE(IntD::malformed("3").knownValue());
    EXPECT_EQ(Determination<bool>::fromJson(Json::parse(R"({"status":"known","value":true})")),
              Determination<bool>::known(true));
    EXPECT_THROW(Determination<std::string>::fromJson(Json::parse(R"({"status":"known","value":1})")),
                 JsonDecodingError);
}

TEST(SourceInspection, JsonRoundTripAndRequiredKeys)
{
    const SourceInspection full = sampleInspection();
    EXPECT_EQ(SourceInspection::fromJson(full.toJson()), full);

    SourceInspection bare = full;
    bare.format.reset();
    bare.embeddedICCProfile.reset();
    bare.estimatedDecodedBytes.reset();
    const Json bareJson = bare.toJson();
    for (const char* key : {"format", "embeddedICCProfile", "estimatedDecodedBytes"})
        EXPECT_FALSE(bareJson.contains(key)) << key;
    // The exact count makes a key that is added or lost show up here, even if both directions of
    // the conversion agree on it.
    EXPECT_EQ(bareJson.size(), 22u);
    EXPECT_EQ(SourceInspection::fromJson(bareJson), bare);

    // For the optional keys an explicit null must decode to the same record as an absent key.
    Json withNulls = full.toJson();
    withNulls["estimatedDecodedBytes"] = nullptr;
    withNulls["format"] = nullptr;
    withNulls["embeddedICCProfile"] = nullptr;
    EXPECT_EQ(SourceInspection::fromJson(withNulls), bare);

    const Json fullJson = full.toJson();
    EXPECT_EQ(fullJson.at("format"), "jpeg");
    EXPECT_EQ(
        fullJson.at("capabilities"),
        Json::parse(
            R"({"isV1InputFormat":true,"canDecodeNatively":true,"canEncodeSameFormatNatively":true,"isDecodableByEngine":true})"));
    // Each pass erases one key from a fresh copy, so a throw can only come from that key. A new
    // key counts as required here unless it is added to the exceptions.
    for (const auto& [key, value] : fullJson.items()) {
        if (key == "format" || key == "embeddedICCProfile" || key == "estimatedDecodedBytes")
            continue;
        Json missing = fullJson;
        missing.erase(key);
        EXPECT_THROW(SourceInspection::fromJson(missing), JsonDecodingError) << key;
    }
    // A missing nested flag is an error as well; it does not fall back to false.
    Json capabilitiesMissingFlag = fullJson;
    capabilitiesMissingFlag["capabilities"].erase("isDecodableByEngine");
    EXPECT_THROW(SourceInspection::fromJson(capabilitiesMissingFlag), JsonDecodingError);
}
