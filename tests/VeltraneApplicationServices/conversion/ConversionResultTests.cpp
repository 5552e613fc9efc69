/*
 * Checks the records a conversion leaves behind: progress stages, timings, publication, metadata
 * and isolation reports, and the result that gathers them. Most tests build a value, write it to
 * JSON text, read it back and compare, then drop or misspell keys to see what the reader refuses.
 * Two sample results, one blocked at the start and one with its optional fields filled, serve the
 * later tests. A result's state changes through enter(), which also extends the history, so the
 * order of those calls shapes the sample data.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"

using namespace veltrane;

namespace {

// The value passes through real text, so numbers and strings must survive printing and parsing. T
// needs a toJson() and a static fromJson().
template <typename T> T readBack(const T& value) { return T::fromJson(Json::parse(value.toJson().dump())); }

// Reading the written form without one key must fail.
template <typename T> void expectEachKeyRequired(const T& value, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        // The value is written again for each key, so only the key under test is ever damaged.
        Json written = value.toJson();
        // Without this check a key that is never written would be added by the assignment below,
        // and the test would pass for a misspelt name.
        ASSERT_TRUE(written.contains(key)) << key;
        written[key] = nullptr;
        EXPECT_THROW(T::fromJson(written), JsonDecodingError) << key << " null";
        written.erase(key);
        EXPECT_THROW(T::fromJson(written), JsonDecodingError) << key << " missing";
    }
}

// Every list has at least one item and both optional fields are set, so a field lost in writing or
// reading shows up as an inequality. Tests for other routes start from this report and change it.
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
    // The loop indexes both sequences by position, so a stage added to only one of them must stop
    // the test here.
    ASSERT_EQ(stages.size(), std::size(expected));
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(rawValue(stages[i]), expected[i]);
        EXPECT_EQ(conversionStageFromRawValue(expected[i]), stages[i]);
        EXPECT_EQ(conversionStageFromJson(toJson(stages[i])), stages[i]);
    }
    // Near misses in case, spacing or length match no stage. The plain lookup answers with
    // nullopt, while the JSON reader below throws for the same kind of text.
    for (const char* text : {"Staging", "STAGING", "staging ", "", "finish"})
        EXPECT_EQ(conversionStageFromRawValue(text), std::nullopt) << text;
    EXPECT_THROW(conversionStageFromJson(Json("Staging")), JsonDecodingError);
    // The stage is the same on both sides, so the state alone has to make them unequal.
    EXPECT_NE((ConversionProgress{ConversionStage::staging, OutputState::processing}),
              (ConversionProgress{ConversionStage::staging, OutputState::ready}));
}

TEST(StageTimings, AnAbsentTimeDiffersFromZeroAndBothWriteTheTotal)
{
    const StageTimings fresh;
    // A stage that didn't run has no key at all, whereas total is written even when nothing ran.
    EXPECT_EQ(fresh.toJson(), Json::parse(R"({"total":0})"));

    StageTimings ran;
    // Zero means the stage ran and took no measurable time, so it is stored and written, unlike an
    // absent time.
    ran.decode = 0.0;
    EXPECT_NE(ran, fresh);
    EXPECT_EQ(ran.toJson(), Json::parse(R"({"decode":0.0,"total":0})"));
    EXPECT_EQ(readBack(ran), ran);
    EXPECT_EQ(readBack(fresh), fresh);

    // The twelve values follow the order of the fields, and the fourth, memoryWait, is a recorded
    // zero. The total is stored as given and not recomputed: the stages add up to about 19.126,
    // yet 21.5 must read back.
    StageTimings every{0.5, 0.25, 1.5, 0, 2, 0.125, 3, 4.75, 0.001, 1e-9, 7, 21.5};
    const Json written = every.toJson();
    EXPECT_EQ(written.size(), 12u);
    EXPECT_EQ(written["memoryWait"], 0.0);
    EXPECT_EQ(readBack(every), every);

    StageTimings totalOnly;
    totalOnly.total = 1;
    // A null stage time reads as absent and the unknown key is skipped, so only the total remains.
    EXPECT_EQ(StageTimings::fromJson(Json::parse(R"({"total":1,"decode":null,"later":3})")), totalOnly);
    expectEachKeyRequired(every, {"total"});
    // An optional time may be missing or null, but a number in quotes is an error and isn't
    // dropped quietly.
    EXPECT_THROW(StageTimings::fromJson(Json::parse(R"({"total":1,"decode":"0.5"})")), JsonDecodingError);
}

TEST(ConversionResultRecords, RoundTripWithOptionalFieldsAbsentAndPresent)
{
    const Publication publication{"/exports/a b.jpg", 123456, std::string(64, 'a'), "renameat2(RENAME_NOREPLACE)"};
    EXPECT_EQ(readBack(publication), publication);
    expectEachKeyRequired(publication, {"path", "byteCount", "sha256", "method"});
    Json fractional = publication.toJson();
    // A fractional byte count must be refused, not cut down to 1.
    fractional["byteCount"] = 1.5;
    EXPECT_THROW(Publication::fromJson(fractional), JsonDecodingError);

    const MetadataReport full = metadataOnlyReport();
    EXPECT_EQ(full.toJson()["payload"], "identical");
    EXPECT_EQ(full.toJson()["route"], "metadataOnly");
    EXPECT_EQ(readBack(full), full);
    // Payload and pixelsIdentical are left out of this list because they may be absent, as the
    // encoded report below shows.
    expectEachKeyRequired(full, {"policy", "route", "kept", "removed", "notCarried", "provenance"});

    MetadataReport encoded = full;
    encoded.route = MetadataReport::Route::encoded;
    encoded.payload.reset();
    encoded.pixelsIdentical.reset();
    const Json written = encoded.toJson();
    EXPECT_FALSE(written.contains("payload"));
    EXPECT_FALSE(written.contains("pixelsIdentical"));
    EXPECT_EQ(readBack(encoded), encoded);
    // Written reports leave absent fields out, but a reader must also accept them as explicit
    // nulls and arrive at the same report.
    Json nulls = written;
    nulls["payload"] = nullptr;
    nulls["pixelsIdentical"] = nullptr;
    EXPECT_EQ(MetadataReport::fromJson(nulls), encoded);

    MetadataReport differentPayload = full;
    differentPayload.payload = PayloadComparison::notComparable;
    // False is a recorded answer, distinct from an absent one, so it has to survive the round
    // trip.
    differentPayload.pixelsIdentical = false;
    EXPECT_NE(differentPayload, full);
    EXPECT_EQ(readBack(differentPayload), differentPayload);

    // Only four values are given; the statement is filled in by the type itself. It is still
    // written, and a document without it is refused.
    const IsolationReport isolation{
        std::string(64, 'b'), {640, 480}, std::string(64, 'c'), "Transparency kept in the PNG output."};
    EXPECT_EQ(isolation.statement, "An approved subject mask was applied. A person approved the mask in review; "
                                   "Veltrane does not verify that it is semantically correct.");
    EXPECT_EQ(readBack(isolation), isolation);
    expectEachKeyRequired(isolation, {"maskSHA256", "maskSize", "sourceSHA256", "background", "statement"});
}

TEST(ConversionResultRecords, RawValuesAreCaseSensitive)
{
    // Each value differs from a known one by capital letters alone, such as passThrough for
    // passthrough, and must still be refused.
    const std::pair<const char*, const char*> misspelt[] = {
        {"route", "MetadataOnly"}, {"route", "passThrough"}, {"policy", "Clean"}, {"payload", "Identical"}};
    for (const auto& [key, value] : misspelt) {
        Json written = metadataOnlyReport().toJson();
        written[key] = value;
        EXPECT_THROW(MetadataReport::fromJson(written), JsonDecodingError) << key << "=" << value;
    }
    // The payload fields stay set whatever the route, so reading a report doesn't demand that they
    // suit its route.
    for (const auto route :
         {MetadataReport::Route::encoded, MetadataReport::Route::metadataOnly, MetadataReport::Route::passthrough}) {
        MetadataReport report = metadataOnlyReport();
        report.route = route;
        EXPECT_EQ(readBack(report).route, route);
    }
}

namespace {

// A set makes the comparison exact in both directions, extra keys as well as missing ones, without
// depending on their order.
std::set<std::string> keysOf(const Json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// A blocked result of a conversion that hashed its source and then refused it.
ConversionResult refusedAtTheStart()
{
    ConversionResult result;
    result.sourceSHA256 = std::string(64, 'd');
    result.timings.hashSource = 0.004;
    // A new result is planned and may go straight to blocked, without passing ready or processing.
    result.enter(OutputState::blocked);
    result.error = EngineError(EngineError::Category::sourceChanged,
                               "The source changed after the export was planned; nothing was processed.",
                               {{"issue", "changedSincePlanning"}});
    result.sourceUnchanged = true;
    result.timings.total = 0.01;
    return result;
}

// Every optional field present.
ConversionResult everythingRecorded()
{
    ConversionResult result;
    // The states are entered one by one because enter() refuses jumps and appends each to the
    // history. With planned from the start, the finished sample has five entries.
    result.enter(OutputState::ready);
    result.enter(OutputState::processing);
    result.source = SourceInspection{};
    result.source->fileName = "photo.jpg";
    result.source->format = ImageFormat::jpeg;
    result.sourceSHA256 = std::string(64, 'a');
    result.sourceUnchanged = true;
    result.plan = PreparationPlan{};
    result.plan->outputColourModel = "RGB";
    result.decodedBufferBytes = 4000 * 3000 * 4;
    result.preparedReference = PreparedReferenceDescription{};
    result.preparedReference->pixelSize = {1200, 900};
    result.encoding = AppliedEncoding{};
    result.encoding->compression = Compression::lossy(0.62);
    result.encoding->parameters = {{"kCGImageDestinationLossyCompressionQuality", "0.62"}};
    result.encodedByteCount = 181234;
    result.lossless =
        LosslessReport(LosslessReport::Route::passthrough, PassthroughAssessment{}, 1000, 1000, 1200, false);
    result.perceptualSearch = PerceptualSearchReport{};
    result.perceptualSearch->encoder = "imageio.jpeg";
    result.perceptualSearch->bestPassingBytes = 181234;
    result.retainedSource = RetainedSource{MetadataReport::Route::metadataOnly, 181000, 181234};
    result.metadata = metadataOnlyReport();
    // The letter m isn't a hex digit, so this sample also shows that the digest is carried as
    // plain text and not checked.
    result.isolation = IsolationReport{std::string(64, 'm'), {1200, 900}, std::string(64, 'a'), "Kept."};
    result.verification = OutputVerification{};
    result.enter(OutputState::verified);
    result.enter(OutputState::exported);
    result.publication = Publication{"/exports/photo.jpg", 181234, std::string(64, 'f'), "linkat+unlinkat"};
    // The ellipsis is not an ASCII character, so the round trip also covers text beyond ASCII in a
    // warning.
    result.warnings = {{EngineWarning::Code::metadataNotCarried, "1 metadata item(s) …"},
                       {EngineWarning::Code::destinationFolderMoved, "The destination folder was moved."}};
    // An error next to the exported state isn't meant as a plausible outcome. The sample only
    // needs each field filled, and neither writing nor reading weighs one field against another.
    result.error = EngineError(EngineError::Category::internalFailure, "Recorded anyway.");
    result.timings = StageTimings{0.1, 0.2, 0.3, 0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 6.6};
    return result;
}

} // namespace

TEST(ConversionResult, ANewResultIsPlannedWithNothingRecorded)
{
    const ConversionResult fresh;
    EXPECT_EQ(fresh.state, OutputState::planned);
    EXPECT_EQ(fresh.stateHistory, std::vector<OutputState>{OutputState::planned});
    // These four keys are the least a written result holds; empty warnings are written as an empty
    // list and not left out.
    EXPECT_EQ(fresh.toJson(),
              Json::parse(R"({"state":"planned","stateHistory":["planned"],"warnings":[],"timings":{"total":0}})"));
    EXPECT_EQ(readBack(fresh), fresh);
}

TEST(ConversionResult, RoundTripsWithEveryFieldAndAsADocument)
{
    const ConversionResult full = everythingRecorded();
    const Json written = full.toJson();
    // The 20 are the four keys that are written even for a new result and the 16 optional ones the
    // sample fills. A new field must be added to the sample and to this count.
    EXPECT_EQ(written.size(), 20u); // every field of the result, the retained source among them
    EXPECT_EQ(written["stateHistory"], Json::parse(R"(["planned","ready","processing","verified","exported"])"));
    EXPECT_EQ(readBack(full), full);

    const VersionedEnvelope<ConversionResult> document = full.document();
    EXPECT_EQ(document.kind, "veltrane.conversion-result");
    // The version is fixed here on purpose as plain text, so a change to it can't pass unnoticed.
    EXPECT_EQ(document.schemaVersion.description(), "2.7");
    const std::string text = json::writePretty(document.toJson());
    // Decoding is told the expected kind and the number 2, which matches the first part of version
    // 2.7.
    const auto decoded = VersionedEnvelope<ConversionResult>::decode(text, "veltrane.conversion-result", 2);
    EXPECT_EQ(decoded.payload, full);
    EXPECT_EQ(ConversionResult().document().schemaVersion, (SchemaVersion{2, 7}));
}

TEST(ConversionResult, AResultRefusedAtTheStartKeepsTheHashAndNothingElse)
{
    const ConversionResult result = refusedAtTheStart();
    const Json written = result.toJson();
    // The whole set is compared, so a stage that never ran may not leave even a null or an empty
    // object behind.
    EXPECT_EQ(keysOf(written), (std::set<std::string>{"state", "stateHistory", "warnings", "timings", "error",
                                                      "sourceSHA256", "sourceUnchanged"}));
    EXPECT_EQ(keysOf(written["timings"]), (std::set<std::string>{"hashSource", "total"}));
    EXPECT_EQ(written["error"]["context"]["issue"], "changedSincePlanning");
    EXPECT_EQ(readBack(result), result);
}

TEST(ConversionResult, ReadingNeedsTheAlwaysWrittenKeysAndTakesOptionalsAsAbsent)
{
    const Json full = everythingRecorded().toJson();
    for (const char* key : {"state", "stateHistory", "warnings", "timings"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(ConversionResult::fromJson(missing), JsonDecodingError) << key;
    }
    Json withoutPublication = full;
    // An optional field may be missing or null, and a key the reader doesn't know is passed over.
    // The encoding check below shows that the other fields are read as before.
    withoutPublication.erase("publication");
    withoutPublication["lossless"] = nullptr;
    withoutPublication["futureKey"] = 1;
    const ConversionResult read = ConversionResult::fromJson(withoutPublication);
    EXPECT_EQ(read.publication, std::nullopt);
    EXPECT_EQ(read.lossless, std::nullopt);
    EXPECT_EQ(read.encoding, everythingRecorded().encoding);

    // A present value of the wrong spelling or type is an error even in an optional field such as
    // encodedByteCount; only a missing key or a null counts as absent.
    const std::pair<const char*, Json> misspelt[] = {{"state", "Exported"},
                                                     {"stateHistory", Json::parse(R"(["Planned"])")},
                                                     {"stateHistory", "planned"},
                                                     {"encodedByteCount", 1.5},
                                                     {"sourceUnchanged", "true"}};
    for (const auto& [key, value] : misspelt) {
        Json changed = full;
        changed[key] = value;
        EXPECT_THROW(ConversionResult::fromJson(changed), JsonDecodingError) << key << "=" << value.dump();
    }
}

TEST(ConversionResult, EqualityTakesWarningOrderAndAbsentTimesIntoAccount)
{
    const ConversionResult full = everythingRecorded();
    ConversionResult reordered = full;
    // Warnings are kept as an ordered list, so the swap alone makes the results unequal, and the
    // swapped order must also come through the JSON.
    std::swap(reordered.warnings[0], reordered.warnings[1]);
    EXPECT_NE(reordered, full);
    EXPECT_NE(readBack(reordered), full);

    ConversionResult zeroMemoryWait = full;
    // The sample's recorded zero is removed here, so absent is compared with zero. Were they
    // treated alike, a stage that never ran would look like one that took no time.
    zeroMemoryWait.timings.memoryWait.reset();
    EXPECT_NE(zeroMemoryWait, full);
    EXPECT_EQ(readBack(zeroMemoryWait), zeroMemoryWait);
}

TEST(ConversionResult, StatesMoveOnlyAsTheOutputsLifeAllows)
{
    ConversionResult result;
    result.enter(OutputState::ready);
    result.enter(OutputState::processing);
    try {
        result.enter(OutputState::exported);
        // Reached only if enter() let the jump through; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "processing moved straight to exported";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::internalFailure);
        EXPECT_EQ(error.message(), "An output cannot move from processing to exported.");
    }
    // A refused move must change nothing: the state is still processing, and the history checked
    // below holds no trace of exported.
    EXPECT_EQ(result.state, OutputState::processing);
    result.enter(OutputState::failed);
    EXPECT_EQ(result.stateHistory, (std::vector<OutputState>{OutputState::planned, OutputState::ready,
                                                             OutputState::processing, OutputState::failed}));
    // Entering the state the result already holds is refused as well, so failed can't appear twice
    // in the history.
    EXPECT_THROW(result.enter(OutputState::failed), EngineError);
}
