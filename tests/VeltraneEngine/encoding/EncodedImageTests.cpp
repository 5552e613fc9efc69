/*
 * Checks that the record of how an image was encoded survives JSON, with and without the report of
 * a candidate search. A full record is written, spot-checked and read back, then serves as the
 * valid base that the error cases damage. A smaller record shows which keys disappear when their
 * values are absent.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/EncodedImage.h"

using namespace veltrane;

namespace {

// A fixed descriptor, so the test does not depend on the version text of an installed encoder.
EncoderDescriptor pngDescriptor()
{
    EncoderDescriptor d;
    d.id = "veltrane.png-lossless";
    d.name = "Veltrane lossless PNG";
    d.version = "1.0.0; zlib 1.2.13";
    d.format = ImageFormat::png;
    d.supportsLossless = true;
    d.bitDepths = {8, 16};
    d.maxPixelDimension = 65535;
    d.searchesLosslessCandidates = true;
    return d;
}

} // namespace

TEST(AppliedEncoding, JsonRoundTripWithAndWithoutSearch)
{
    using Candidate = CandidateSearchReport::Candidate;
    CandidateSearchReport search;
    search.budgetSeconds = 2;
    // A candidate without a size must be written without a bytes key, as the expected JSON of the
    // second one shows. The outcome is written under its exact enumerator name.
    search.candidates = {
        Candidate{"imageio.png", Candidate::Outcome::encoded, 1200, 0.01},
        Candidate{"rgb8/paeth/default/9", Candidate::Outcome::pruned, std::nullopt, 0.25},
        Candidate{"palette/none/filtered/9", Candidate::Outcome::rejectedNotIdentical, 900, 0.5},
        Candidate{"rgb8/adaptive/rle/9", Candidate::Outcome::outOfTime, std::nullopt, 1.25},
    };
    search.stopReason = CandidateSearchReport::StopReason::timeBudget;
    search.selected = "imageio.png";
    search.note = "The time budget ran out.";

    AppliedEncoding applied{
        pngDescriptor(), Compression::lossless(), {{"zlibLevel", "9"}, {"filter", "paeth"}}, 6, true, search};
    const Json written = applied.toJson();
    EXPECT_EQ(written["search"]["stopReason"], "timeBudget");
    EXPECT_EQ(written["search"]["candidates"][1],
              Json::parse(R"({"name":"rgb8/paeth/default/9","outcome":"pruned","seconds":0.25})"));
    EXPECT_EQ(written["search"]["candidates"][2]["outcome"], "rejectedNotIdentical");
    EXPECT_EQ(written["search"]["candidates"][3]["outcome"], "outOfTime");
    EXPECT_EQ(written["parameters"], Json::parse(R"({"zlibLevel":"9","filter":"paeth"})"));
    EXPECT_EQ(written["orientationTagWritten"], 6);
    // Goes through text, not just the JSON tree, so numbers and absent values must survive
    // printing and parsing too.
    EXPECT_EQ(AppliedEncoding::fromJson(Json::parse(written.dump())), applied);

    AppliedEncoding plain{pngDescriptor(), Compression::lossy(0.8), {}, std::nullopt, false, std::nullopt};
    const Json plainJson = plain.toJson();
    // Four keys remain without a search and an orientation tag. The parameters key is among them
    // although the map is empty, and is written as an empty object.
    EXPECT_EQ(plainJson.size(), 4u);
    EXPECT_FALSE(plainJson.contains("search"));
    EXPECT_FALSE(plainJson.contains("orientationTagWritten"));
    EXPECT_EQ(plainJson["parameters"], Json::object());
    EXPECT_EQ(AppliedEncoding::fromJson(plainJson), plain);

    struct Bad {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each entry makes one change to a valid record, so the error can come from that change alone.
    // Names are matched exactly: "Encoded" is refused where "encoded" is right.
    const std::vector<Bad> bads = {
        {"parameter value not text", [](Json& j) { j["parameters"]["zlibLevel"] = 9; }},
        {"orientation fraction", [](Json& j) { j["orientationTagWritten"] = 6.5; }},
        {"missing stop reason", [](Json& j) { j["search"].erase("stopReason"); }},
        {"unknown stop reason", [](Json& j) { j["search"]["stopReason"] = "budget"; }},
        {"unknown outcome", [](Json& j) { j["search"]["candidates"][0]["outcome"] = "Encoded"; }},
        {"candidate bytes fraction", [](Json& j) { j["search"]["candidates"][0]["bytes"] = 1.5; }},
        {"candidate without seconds", [](Json& j) { j["search"]["candidates"][0].erase("seconds"); }},
        {"missing selected", [](Json& j) { j["search"].erase("selected"); }},
        {"missing compression", [](Json& j) { j.erase("compression"); }},
    };
    for (const Bad& bad : bads) {
        // A fresh copy, so changes do not pile up from one case to the next.
        Json changed = written;
        bad.change(changed);
        EXPECT_THROW(AppliedEncoding::fromJson(changed), JsonDecodingError) << bad.what;
    }
}
