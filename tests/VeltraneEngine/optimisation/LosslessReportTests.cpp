/*
 * Pins down how a lossless report turns a route and byte counts into a saving, a flag and a
 * sentence, and how it is written as JSON. The first test builds a report from each table row,
 * compares the derived fields, then sends the report through JSON text and back. The second fixes
 * the exact JSON members and shows that a bad route or a fractional count is refused. Message
 * wording is compared in full, so a change of phrasing fails here too.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/optimisation/LosslessReport.h"

using namespace veltrane;

TEST(LosslessReport, CountsAndMessages)
{
    const PassthroughAssessment eligible{true, {}};
    const PassthroughAssessment refused{false,
                                        {"The request changes the image geometry.",
                                         "The source has an orientation tag and the request normalises orientation."}};
    using Route = LosslessReport::Route;
    // The members up to noEncoder are fed to the constructor, apart from the assessment's second
    // use as an expected value; saved, noSavings and message are what must come out.
    struct Case {
        Route route;
        PassthroughAssessment assessment;
        std::int64_t source, output, smallest;
        bool noEncoder;
        std::int64_t saved;
        bool noSavings;
        std::string message;
    };
    // Refusal reasons are appended only in the encoded row that grew: 5000 to 5123 lists them,
    // while 5000 to 3800 is also refused but leaves them out. With noEncoder set, the 4200 passed
    // as smallest does not appear in the message. The two metadataOnly rows differ by whether the
    // smallest encoding beats the source: 5400 does not, 4100 does.
    const std::vector<Case> cases = {
        {Route::encoded, refused, 5000, 3800, 3800, false, 1200, false,
         "Lossless: 1200 bytes smaller than the source."},
        {Route::encoded, eligible, 5000, 5000, 5000, false, 0, true,
         "No savings available: the lossless output is the same size as the source."},
        {Route::encoded, refused, 5000, 5123, 5123, false, -123, true,
         "No savings available: the lossless output is 123 bytes larger than the source. The source could not be "
         "passed through: The request changes the image geometry. The source has an orientation tag and the request "
         "normalises orientation."},
        {Route::passthrough, eligible, 5000, 5000, 5400, false, 0, true,
         "No savings available: the smallest lossless encoding found was 5400 bytes, not smaller than the 5000-byte "
         "source. The source bytes are published unchanged."},
        {Route::passthrough, eligible, 5000, 5000, 4200, true, 0, true,
         "No savings available: no lossless encoder exists for this format, not smaller than the 5000-byte source. "
         "The source bytes are published unchanged."},
        {Route::metadataOnly, refused, 5000, 4700, 5400, false, 300, false,
         "No smaller encoding: the smallest lossless encoding found was 5400 bytes, not smaller than the 5000-byte "
         "source. The source's image data is published with only its metadata rewritten, 4700 bytes."},
        {Route::metadataOnly, refused, 5000, 3900, 4100, false, 1100, false,
         "Lossless: the source's image data is published with only its metadata rewritten, 3900 bytes, no larger "
         "than the smallest lossless encoding found, 4100 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const LosslessReport report(c.route, c.assessment, c.source, c.output, c.smallest, c.noEncoder);
        // Source minus output, so it goes negative when the output grows: 5000 - 5123 = -123.
        EXPECT_EQ(report.savedBytes, c.saved);
        // True for zero as well as negative savings. It follows the published output, not the
        // smallest encoding: metadataOnly at 4700 bytes clears it although the encoding took 5400.
        EXPECT_EQ(report.noSavingsAvailable, c.noSavings);
        EXPECT_EQ(report.message, c.message);
        EXPECT_EQ(report.passthrough, c.assessment);
        EXPECT_EQ(LosslessReport::fromJson(Json::parse(report.toJson().dump())), report);
    }
}

TEST(LosslessReport, JsonForm)
{
    const LosslessReport report(LosslessReport::Route::encoded, PassthroughAssessment{false, {"A."}}, 100, 130, 130,
                                false);
    EXPECT_EQ(report.toJson(),
              Json::parse(R"({"route": "encoded", "passthrough": {"eligible": false, "reasons": ["A."]},
        "sourceBytes": 100, "outputBytes": 130, "savedBytes": -30, "noSavingsAvailable": true,
        "message": "No savings available: the lossless output is 30 bytes larger than the source. The source could not be passed through: A."})"));

    Json bad = report.toJson();
    bad["route"] = "copied";
    EXPECT_THROW(LosslessReport::fromJson(bad), JsonDecodingError);
    // Starts again from a good document, so the fractional count is the only thing left to cause
    // the throw.
    bad = report.toJson();
    bad["savedBytes"] = 1.5;
    EXPECT_THROW(LosslessReport::fromJson(bad), JsonDecodingError);
}
