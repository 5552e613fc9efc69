/*
 * Pins down how a ConversionRequest is written as JSON, read back and compared. One helper builds
 * a request with its optional fields set, another the smallest document that reads, and tests
 * change one or two things in a copy of either. A reading failure is turned into its message, so
 * tests can check which field was reported first. The rules kept are that absent and null mean the
 * same for an optional key, that absent fields are left out when written, and that writing
 * followed by reading gives back an equal request.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"

using namespace veltrane;

namespace {

// The result of fromText is dereferenced unchecked, so this is only for literals known to be valid
// file URLs.
FileURL url(const char* text) { return *FileURL::fromText(text); }

// Every optional field present and every field away from its default.
ConversionRequest fullRequest()
{
    TransformRequest transform;
    transform.resize = Resize::bounded(1200, 800);
    transform.colour = ColourPolicy::convertToSRGB;
    EncodingSettings encoding = EncodingSettings::jpeg(0.8);
    encoding.encoderID = "imageio.jpeg";
    PerceptualOptimisation search;
    search.policy = QualityPolicy::provisionalHigh();
    search.maximumCandidates = 6;
    // The %20 in the source is there to show that the URL's text is written back with its escape
    // intact and not as a space.
    ConversionRequest request(url("file:///photos/in%20put.png"), url("file:///exports/out.jpg"), transform, encoding,
                              OrientationPolicy::preserveTag, ResourceLimits{4096, 1 << 26, 1 << 28}, true,
                              OptimisationRequest::perceptual(search),
                              PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalStandard()),
                              MetadataPolicy::privacy, true, std::string(64, 'e'));
    // The byte limit isn't among the constructor's arguments here, so it is set on the finished
    // request.
    request.byteLimit = 5000000;
    return request;
}

// The seven required keys, the transform the identity request.
Json requiredOnly()
{
    // The limits are spelt out but must stay equal to ResourceLimits::defaults(), which the first
    // test checks. The last one, 2147483648, is one more than a signed 32-bit integer holds, so it
    // must be read as a wider type.
    Json document = Json::parse(R"({
    "source": "file:///photos/a.jpg",
    "destination": "file:///exports/a.png",
    "encoding": {"format": "png", "compression": {"lossless": {}}},
    "orientation": "normalize",
    "limits": {"maxPixelDimension": 65535, "maxDecodedBytes": 536870912, "maxWorkingBytes": 2147483648},
    "createDestinationDirectory": false
})");
    // The text above holds six of the required keys. The transform is added from its own writer,
    // so this document follows along if the transform's form changes.
    document["transform"] = TransformRequest::identity().toJson();
    return document;
}

// The reader's message, or "read" when it read.
std::string readError(const Json& value)
{
    // Only a JsonDecodingError becomes text. An exception of another type passes through and fails
    // the test, so callers also learn that bad input is reported with the right type.
    try {
        (void)ConversionRequest::fromJson(value);
        return "read";
    } catch (const JsonDecodingError& error) {
        return error.what();
    }
}

} // namespace

TEST(ConversionRequest, RequiredKeysAloneReadAsDefaultsAndGainTheAlwaysWrittenKeys)
{
    const ConversionRequest request = ConversionRequest::fromJson(requiredOnly());
    EXPECT_EQ(request.optimisation, OptimisationRequest::none());
    EXPECT_EQ(request.perceptual, PerceptualAssessmentRequest::none());
    EXPECT_EQ(request.metadata, std::nullopt);
    EXPECT_FALSE(request.metadataOnly);
    EXPECT_EQ(request.expectedSourceSHA256, std::nullopt);
    EXPECT_EQ(request.byteLimit, std::nullopt);
    EXPECT_EQ(request.limits, ResourceLimits::defaults());

    // Optimisation, perceptual and metadataOnly are written even at their defaults, while the
    // three absent optionals get no key, not a null. The written form thus has more keys than
    // requiredOnly() but reads back as an equal request.
    const Json written = request.toJson();
    EXPECT_EQ(written["optimisation"], Json::parse(R"({"none":{}})"));
    EXPECT_EQ(written["perceptual"], Json::parse(R"({"none":{}})"));
    EXPECT_EQ(written["metadataOnly"], false);
    EXPECT_FALSE(written.contains("metadata"));
    EXPECT_FALSE(written.contains("expectedSourceSHA256"));
    EXPECT_FALSE(written.contains("byteLimit"));
    for (const auto& [key, value] : written.items())
        EXPECT_FALSE(value.is_null()) << key;
    EXPECT_EQ(ConversionRequest::fromJson(written), request);
}

TEST(ConversionRequest, OptionalKeysMissingOrNullAreDefaultsRequiredOnesFail)
{
    const char* required[] = {
        "source", "destination", "transform", "encoding", "orientation", "limits", "createDestinationDirectory"};
    for (const char* key : required) {
        Json document = requiredOnly();
        // The key is first set to null and then removed. Both must give the same message, because
        // a null in a required field counts as a missing one.
        document[key] = nullptr;
        EXPECT_EQ(readError(document), "No value associated with key " + std::string(key) + ".") << key;
        document.erase(key);
        EXPECT_EQ(readError(document), "No value associated with key " + std::string(key) + ".") << key;
    }

    Json nulls = requiredOnly();
    for (const char* key : {"optimisation", "perceptual", "metadata", "metadataOnly", "expectedSourceSHA256", "byteLimit"})
        nulls[key] = nullptr;
    // An unknown key must not stop the reading or change the result.
    nulls["comment"] = "ignored";
    EXPECT_EQ(ConversionRequest::fromJson(nulls), ConversionRequest::fromJson(requiredOnly()));
}

TEST(ConversionRequest, ReadsKeysInFieldOrderAndStopsAtTheFirstFailure)
{
    const std::string keyCount = "Invalid number of keys found, expected one.";
    struct Row {
        std::function<void(Json&)> change;
        // An empty string still demands a JsonDecodingError; it only leaves the wording open.
        std::string expected; // the reader's message; "" for any failure
    };
    const std::vector<Row> rows = {
        // Two faults: the earlier field's is the one reported.
        {[](Json& d) {
             // Destination is read before limits, so the missing key is reported and the wrongly
             // typed limits are never reached.
             d.erase("destination");
             d["limits"] = "big";
         },
         "No value associated with key destination."},
        {[](Json& d) {
             // A null required key comes before the optimisation with two cases, so the key count
             // isn't what gets reported.
             d["createDestinationDirectory"] = nullptr;
             d["optimisation"] = Json::parse(R"({"none":{},"lossless":{}})");
         },
         "No value associated with key createDestinationDirectory."},
        {[](Json& d) {
             d["optimisation"] = Json::parse(R"({"none":{},"lossless":{}})");
             d["perceptual"] = Json::parse(R"({})");
         },
         keyCount},
        {[](Json& d) { d["perceptual"] = Json::parse(R"({"measure":{},"none":{}})"); }, keyCount},
        {[](Json& d) { d["source"] = "file://server/a.jpg"; }, ""},
        {[](Json& d) { d["source"] = "/photos/a.jpg"; }, ""},
        {[](Json& d) { d["orientation"] = "Normalize"; }, ""},
        {[](Json& d) { d["createDestinationDirectory"] = "false"; }, ""},
        {[](Json& d) { d["metadata"] = "Clean"; }, ""},
        {[](Json& d) { d["metadataOnly"] = 0; }, ""},
        {[](Json& d) { d["expectedSourceSHA256"] = 5; }, ""},
        {[](Json& d) { d["optimisation"] = "none"; }, ""},
        {[](Json& d) { d["byteLimit"] = 1.5; }, ""},
        {[](Json& d) { d["byteLimit"] = "5000000"; }, ""},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Every row starts from a fresh valid document, so faults from earlier rows don't pile up
        // and hide the one under test.
        Json document = requiredOnly();
        rows[i].change(document);
        const std::string message = readError(document);
        EXPECT_NE(message, "read") << "row " << i;
        if (!rows[i].expected.empty()) {
            EXPECT_EQ(message, rows[i].expected) << "row " << i;
        }
    }

    // Reading checks types and case names, not whether a digest is well formed: this one is kept
    // letter for letter.
    Json verbatim = requiredOnly();
    verbatim["expectedSourceSHA256"] = "NOT-A-DIGEST";
    verbatim["optimisation"] = Json::parse(R"({"lossless":{}})");
    verbatim["metadata"] = "preserve";
    const ConversionRequest read = ConversionRequest::fromJson(verbatim);
    EXPECT_EQ(read.expectedSourceSHA256, "NOT-A-DIGEST");
    EXPECT_EQ(read.optimisation, OptimisationRequest::lossless());
    EXPECT_EQ(read.metadata, MetadataPolicy::preserve);
}

TEST(ConversionRequest, AnyOneChangedFieldMakesACopyUnequalAndEqualRequestsStayEqual)
{
    const ConversionRequest original = fullRequest();
    const Json written = original.toJson();
    EXPECT_EQ(written["metadata"], "privacy");
    EXPECT_EQ(written["expectedSourceSHA256"], std::string(64, 'e'));
    EXPECT_EQ(written["byteLimit"], 5000000);
    EXPECT_EQ(written["source"], "file:///photos/in%20put.png");
    // Going through dump() and parse() tests the actual text and not just the tree in memory.
    EXPECT_EQ(ConversionRequest::fromJson(Json::parse(written.dump())), original);

    // Several changes are as small as they can be. The source gains only "localhost", which names
    // the same local file, so equality goes by the URL's text; the digest changes only from e to
    // E, and the byte limit by one.
    const std::vector<std::pair<const char*, std::function<void(ConversionRequest&)>>> changes = {
        {"source", [](ConversionRequest& r) { r.source = url("file://localhost/photos/in%20put.png"); }},
        {"destination", [](ConversionRequest& r) { r.destination = url("file:///exports/out.jpeg"); }},
        {"transform", [](ConversionRequest& r) { r.transform.colour = ColourPolicy::preserve; }},
        {"encoding", [](ConversionRequest& r) { r.encoding.encoderID.reset(); }},
        {"orientation", [](ConversionRequest& r) { r.orientation = OrientationPolicy::normalize; }},
        {"limits", [](ConversionRequest& r) { r.limits.maxWorkingBytes += 1; }},
        {"createDestinationDirectory", [](ConversionRequest& r) { r.createDestinationDirectory = false; }},
        {"optimisation", [](ConversionRequest& r) { r.optimisation = OptimisationRequest::none(); }},
        {"perceptual", [](ConversionRequest& r) { r.perceptual = PerceptualAssessmentRequest::measure(); }},
        {"metadata", [](ConversionRequest& r) { r.metadata.reset(); }},
        {"metadataOnly", [](ConversionRequest& r) { r.metadataOnly = false; }},
        {"expectedSourceSHA256", [](ConversionRequest& r) { r.expectedSourceSHA256 = std::string(64, 'E'); }},
        {"expectedSourceSHA256 absent", [](ConversionRequest& r) { r.expectedSourceSHA256.reset(); }},
        {"byteLimit", [](ConversionRequest& r) { r.byteLimit = 4999999; }},
        {"byteLimit absent", [](ConversionRequest& r) { r.byteLimit.reset(); }},
    };
    for (const auto& [name, change] : changes) {
        // Each change is made to a new copy of the original, so a failure points to the single
        // field that equality or the JSON form overlooked.
        ConversionRequest copy = original;
        change(copy);
        EXPECT_FALSE(copy == original) << name;
        // Each variant, absent fields included, survives a write and a read.
        const ConversionRequest reread = ConversionRequest::fromJson(Json::parse(copy.toJson().dump()));
        EXPECT_EQ(reread, copy) << name;
        EXPECT_FALSE(reread == original) << name;
    }

    // This constructor takes no metadata policy: the false after the perceptual request is
    // metadataOnly. The policy must then be absent, both in the field and in the written keys.
    const ConversionRequest withoutPolicy(original.source, original.destination, original.transform, original.encoding,
                                          original.orientation, original.limits, false, OptimisationRequest::none(),
                                          PerceptualAssessmentRequest::none(), false, std::nullopt);
    EXPECT_EQ(withoutPolicy.metadata, std::nullopt);
    EXPECT_FALSE(withoutPolicy.toJson().contains("metadata"));
}
