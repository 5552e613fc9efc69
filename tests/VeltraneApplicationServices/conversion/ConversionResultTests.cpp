#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"

using namespace veltrane;

namespace {

template <typename T> T readBack(const T& value) { return T::fromJson(Json::parse(value.toJson().dump())); }

// Reading the written form without one key must fail.
template <typename T> void expectEachKeyRequired(const T& value, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        Json written = value.toJson();
        ASSERT_TRUE(written.contains(key)) << key;
        written[key] = nullptr;
        EXPECT_THROW(T::fromJson(written), JsonDecodingError) << key << " null";
        written.erase(key);
        EXPECT_THROW(T::fromJson(written), JsonDecodingError) << key << " missing";
    }
}

MetadataReport metadataOnlyReport()
{
    MetadataReport report;
    report.policy = MetadataPolicy::privacy;
    report.route = MetadataReport::Route::metadataOnly;
    report.kept = {{"exif:DateTimeOriginal", MetadataCategory::dateTime, "tag"}};
    report.removed = {{"exif:GPSLatitude", MetadataCategory::location, "tag"},
                      {"tiff:Make", MetadataCategory::deviceModel, "tag"}};
    report.notCarried = {{"photoshop:Credit", MetadataCategory::authorshipRights, "tag"}};
    report.provenance = {{ProvenanceReport::Kind::c2pa, "JPEG APP11 JUMBF", 812, "Signed manifest detected."}};
    report.payload = PayloadComparison::identical;
    report.pixelsIdentical = true;
    return report;
}

} // namespace

TEST(ConversionStage, RawValuesAreExactCaseNamesInStageOrder)
{
    const char* expected[] = {"inspecting", "validating", "decoding",   "preparing", "encoding",
                              "staging",    "verifying",  "publishing", "finished"};
    const auto stages = allConversionStages();
    ASSERT_EQ(stages.size(), std::size(expected));
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(rawValue(stages[i]), expected[i]);
        EXPECT_EQ(conversionStageFromRawValue(expected[i]), stages[i]);
        EXPECT_EQ(conversionStageFromJson(toJson(stages[i])), stages[i]);
    }
    for (const char* text : {"Staging", "STAGING", "staging ", "", "finish"})
        EXPECT_EQ(conversionStageFromRawValue(text), std::nullopt) << text;
    EXPECT_THROW(conversionStageFromJson(Json("Staging")), JsonDecodingError);
    EXPECT_NE((ConversionProgress{ConversionStage::staging, OutputState::processing}),
              (ConversionProgress{ConversionStage::staging, OutputState::ready}));
}

TEST(StageTimings, AnAbsentTimeDiffersFromZeroAndBothWriteTheTotal)
{
    const StageTimings fresh;
    EXPECT_EQ(fresh.toJson(), Json::parse(R"({"total":0})"));

    StageTimings ran;
    ran.decode = 0.0;
    EXPECT_NE(ran, fresh);
    EXPECT_EQ(ran.toJson(), Json::parse(R"({"decode":0.0,"total":0})"));
    EXPECT_EQ(readBack(ran), ran);
    EXPECT_EQ(readBack(fresh), fresh);

    StageTimings every{0.5, 0.25, 1.5, 0, 2, 0.125, 3, 4.75, 0.001, 1e-9, 7, 21.5};
    const Json written = every.toJson();
    EXPECT_EQ(written.size(), 12u);
    EXPECT_EQ(written["memoryWait"], 0.0);
    EXPECT_EQ(readBack(every), every);

    StageTimings totalOnly;
    totalOnly.total = 1;
    EXPECT_EQ(StageTimings::fromJson(Json::parse(R"({"total":1,"decode":null,"later":3})")), totalOnly);
    expectEachKeyRequired(every, {"total"});
    EXPECT_THROW(StageTimings::fromJson(Json::parse(R"({"total":1,"decode":"0.5"})")), JsonDecodingError);
}

TEST(ConversionResultRecords, RoundTripWithOptionalFieldsAbsentAndPresent)
{
    const Publication publication{"/exports/a b.jpg", 123456, std::string(64, 'a'), "renameat2(RENAME_NOREPLACE)"};
    EXPECT_EQ(readBack(publication), publication);
    expectEachKeyRequired(publication, {"path", "byteCount", "sha256", "method"});
    Json fractional = publication.toJson();
    fractional["byteCount"] = 1.5;
    EXPECT_THROW(Publication::fromJson(fractional), JsonDecodingError);

    const MetadataReport full = metadataOnlyReport();
    EXPECT_EQ(full.toJson()["payload"], "identical");
    EXPECT_EQ(full.toJson()["route"], "metadataOnly");
    EXPECT_EQ(readBack(full), full);
    expectEachKeyRequired(full, {"policy", "route", "kept", "removed", "notCarried", "provenance"});

    MetadataReport encoded = full;
    encoded.route = MetadataReport::Route::encoded;
    encoded.payload.reset();
    encoded.pixelsIdentical.reset();
    const Json written = encoded.toJson();
    EXPECT_FALSE(written.contains("payload"));
    EXPECT_FALSE(written.contains("pixelsIdentical"));
    EXPECT_EQ(readBack(encoded), encoded);
    Json nulls = written;
    nulls["payload"] = nullptr;
    nulls["pixelsIdentical"] = nullptr;
    EXPECT_EQ(MetadataReport::fromJson(nulls), encoded);

    MetadataReport differentPayload = full;
    differentPayload.payload = PayloadComparison::notComparable;
    differentPayload.pixelsIdentical = false;
    EXPECT_NE(differentPayload, full);
    EXPECT_EQ(readBack(differentPayload), differentPayload);

    const IsolationReport isolation{
        std::string(64, 'b'), {640, 480}, std::string(64, 'c'), "Transparency kept in the PNG output."};
    EXPECT_EQ(isolation.statement, "An approved subject mask was applied. A person approved the mask in review; "
                                   "Veltrane does not verify that it is semantically correct.");
    EXPECT_EQ(readBack(isolation), isolation);
    expectEachKeyRequired(isolation, {"maskSHA256", "maskSize", "sourceSHA256", "background", "statement"});
}

TEST(ConversionResultRecords, RawValuesAreCaseSensitive)
{
    const std::pair<const char*, const char*> misspelt[] = {
        {"route", "MetadataOnly"}, {"route", "passThrough"}, {"policy", "Clean"}, {"payload", "Identical"}};
    for (const auto& [key, value] : misspelt) {
        Json written = metadataOnlyReport().toJson();
        written[key] = value;
        EXPECT_THROW(MetadataReport::fromJson(written), JsonDecodingError) << key << "=" << value;
    }
    for (const auto route :
         {MetadataReport::Route::encoded, MetadataReport::Route::metadataOnly, MetadataReport::Route::passthrough}) {
        MetadataReport report = metadataOnlyReport();
        report.route = route;
        EXPECT_EQ(readBack(report).route, route);
    }
}
