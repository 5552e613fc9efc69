/*
 * Checks the JSON forms of an optimisation request, its perceptual settings and the report of a
 * perceptual search. Each type is written, compared with the expected members and read back to an
 * equal value, with optional members left out when they are empty. Malformed input must end in
 * JsonDecodingError rather than a partly filled value. The request tests and the settings test
 * share one target-size sample, built afresh on each call.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/optimisation/OptimisationRequest.h"
#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"

using namespace veltrane;

namespace {

// Sample with the optional byte target filled in, the counterpart of the maximumQuality request
// below that has none.
PerceptualOptimisation targetSizeRequest()
{
    return PerceptualOptimisation{PerceptualOptimisation::Mode::targetSize, QualityPolicy::provisionalStandard(),
                                  250000, 8, 6.0};
}

} // namespace

TEST(OptimisationRequest, OneKeyJsonForEachCase)
{
    struct Case {
        OptimisationRequest request;
        Json json;
    };
    Json perceptual = Json::object();
    // The perceptual settings sit one level deeper, under "_0", whereas lossless holds its time
    // budget directly under its own key.
    perceptual["perceptual"]["_0"] = targetSizeRequest().toJson();
    const std::vector<Case> cases = {
        {OptimisationRequest::none(), Json::parse(R"({"none": {}})")},
        {OptimisationRequest::lossless(), Json::parse(R"({"lossless": {}})")},
        {OptimisationRequest::lossless(2.5), Json::parse(R"({"lossless": {"timeBudgetSeconds": 2.5}})")},
        {OptimisationRequest::perceptual(targetSizeRequest()), perceptual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.dump());
        EXPECT_EQ(c.request.toJson(), c.json);
        // Going through dump and parse tests the text form, so the 2.5 budget must also survive
        // being printed and read as a number.
        EXPECT_EQ(OptimisationRequest::fromJson(Json::parse(c.json.dump())), c.request);
    }

    EXPECT_TRUE(OptimisationRequest::lossless().isLossless());
    EXPECT_FALSE(OptimisationRequest::none().isLossless());
    // A request of another kind yields an empty result here, so callers have to test it before
    // using the settings.
    EXPECT_FALSE(OptimisationRequest::lossless(1.0).perceptualOptimisation());
    EXPECT_EQ(OptimisationRequest::perceptual(targetSizeRequest()).perceptualOptimisation(), targetSizeRequest());
    EXPECT_NE(OptimisationRequest::lossless(1.0), OptimisationRequest::lossless(2.0));
    // An explicit null budget reads the same as a missing one, although the writer leaves the
    // member out, as the plain lossless row above shows.
    EXPECT_EQ(OptimisationRequest::fromJson(Json::parse(R"({"lossless": {"timeBudgetSeconds": null}})")),
              OptimisationRequest::lossless());
}

TEST(OptimisationRequest, MalformedDocumentsAreRefused)
{
    // No key, two known keys and one unknown key all give the same message, so an unknown name
    // counts as no key found.
    for (const char* text : {R"({})", R"({"none": {}, "lossless": {}})", R"({"optimise": {}})"}) {
        SCOPED_TRACE(text);
        try {
            (void)OptimisationRequest::fromJson(Json::parse(text));
            // Reached only if decoding returned normally; without it a missing exception would let
            // the test pass.
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // These fail at other points, such as a document that is not an object, a missing "_0" payload
    // or a budget given as a string, so only the exception type is checked and not its text.
    for (const char* text : {R"([])", R"({"perceptual": {}})", R"({"lossless": {"timeBudgetSeconds": "2"}})",
                             R"({"perceptual": {"_0": {"mode": "smallest"}}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)OptimisationRequest::fromJson(Json::parse(text)), JsonDecodingError);
    }
}

TEST(PerceptualOptimisation, JsonLeavesOutAnAbsentTarget)
{
    PerceptualOptimisation request{PerceptualOptimisation::Mode::maximumQuality, QualityPolicy::provisionalHigh(),
                                   std::nullopt, 3, 0.5};
    const Json written = request.toJson();
    // An absent target is left out altogether, not written as null.
    EXPECT_FALSE(written.contains("targetBytes"));
    EXPECT_EQ(written["mode"], "maximumQuality");
    EXPECT_EQ(written["policy"]["name"], "provisional-high");
    EXPECT_EQ(PerceptualOptimisation::fromJson(written), request);
    EXPECT_EQ(targetSizeRequest().toJson()["targetBytes"], 250000);

    // Works on a copy with one member changed. The candidate limit is a whole number, so 2.5 must
    // be refused rather than cut down to 2.
    Json fractional = written;
    fractional["maximumCandidates"] = 2.5;
    EXPECT_THROW(PerceptualOptimisation::fromJson(fractional), JsonDecodingError);
}

TEST(PerceptualSearchReport, JsonRoundTripWithAndWithoutOptionals)
{
    using Candidate = PerceptualSearchReport::Candidate;
    PerceptualSearchReport report;
    report.mode = PerceptualOptimisation::Mode::targetSize;
    report.policyName = "provisional-standard";
    report.policyStatus = QualityPolicy::Status::provisional;
    report.encoder = "imageio.jpeg";
    // The first names the chroma sampling it was encoded with; the second, like
    // every candidate of an encoder without the choice (and of older reports), none.
    report.candidates = {Candidate{0.8, 51234, true, {}, 0.125, ChromaSubsampling::yuv444},
                         Candidate{0.5, 30211, false, {"minimumSSIM", "maximumBlocking"}, 0.0625, std::nullopt}};
    report.outcome = PerceptualSearchReport::Outcome::targetSizeConflict;
    report.stopReason = PerceptualSearchReport::StopReason::timeBudget;
    report.bestPassingBytes = 51234;
    report.targetBytes = 40000;
    // The message is plain data set by the caller here, unlike in LosslessReport, where the
    // constructor composes it; keeping it in step with the byte fields is up to whoever fills the
    // report.
    report.message = "The smallest passing candidate is 51234 bytes, above the 40000-byte target.";

    const Json written = report.toJson();
    // Compares the whole object, so it also proves that a candidate without chroma sampling gets
    // no "chroma" member.
    EXPECT_EQ(written["candidates"][1], Json::parse(R"({"encoderQuality": 0.5, "bytes": 30211, "passed": false,
        "failedChecks": ["minimumSSIM", "maximumBlocking"], "seconds": 0.0625})"));
    EXPECT_EQ(written["candidates"][0]["chroma"], "yuv444");
    EXPECT_EQ(written["outcome"], "targetSizeConflict");
    EXPECT_EQ(written["stopReason"], "timeBudget");
    EXPECT_EQ(written["policyStatus"], "provisional");
    EXPECT_EQ(PerceptualSearchReport::fromJson(Json::parse(written.dump())), report);

    // Reuses the filled report and empties its optional parts, leaving the other fields as they
    // were.
    report.bestPassingBytes.reset();
    report.targetBytes.reset();
    report.candidates.clear();
    report.outcome = PerceptualSearchReport::Outcome::qualityConflict;
    const Json bare = report.toJson();
    EXPECT_FALSE(bare.contains("bestPassingBytes"));
    EXPECT_FALSE(bare.contains("targetBytes"));
    // Eight members remain once the two byte fields are gone: mode, policy name and status,
    // encoder, candidates, outcome, stop reason and message. The empty candidate list is therefore
    // still written.
    EXPECT_EQ(bare.size(), 8u);
    EXPECT_EQ(PerceptualSearchReport::fromJson(bare), report);

    // Only the stop reason differs from the document that was just read back successfully, so the
    // throw must come from its unknown name.
    Json unknownReason = bare;
    unknownReason["stopReason"] = "exhausted";
    EXPECT_THROW(PerceptualSearchReport::fromJson(unknownReason), JsonDecodingError);
}
