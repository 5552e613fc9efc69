/*
 * Tests the transform request as a JSON document, together with the resize, background, colour and
 * rectangle values nested in it. The identity request fixes the minimal document and a request
 * with every field set fixes the full one; both are compared with literals and read back.
 * Malformed documents are made by editing the identity document, and have to raise
 * JsonDecodingError. Reading checks structure and types but not ranges, so the tests also keep
 * out-of-range values intact across a round trip. Colour validity is a separate question, asked
 * through isValid.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VeltraneEngine/requests/TransformRequest.h"

using namespace veltrane;

namespace {

// Every field differs from the identity request, so one that is dropped or left at its default
// shows up in a comparison. The four padding edges are all different as well, which exposes
// swapped sides.
TransformRequest fullRequest()
{
    TransformRequest request;
    request.crop = CropRectangle{10.25, 20.5, 300.75, 400};
    request.resize = Resize::exact(1080, 1350, FitMode::fill, FocalPoint{0.25, 0.75});
    request.padding = EdgeInsets{1, 2, 3, 4};
    request.background = CanvasBackground::colour(RGBColour{1, 0.5, 0});
    request.upscaling = UpscalingPolicy::nativeSizeOnCanvas;
    request.colour = ColourPolicy::convertToSRGB;
    request.untaggedSource = UntaggedSourcePolicy::reject;
    request.bitDepth = BitDepthPolicy::sixteenBit;
    request.flattenBackground = RGBColour::white();
    request.resampling = ResamplingMethod::lanczos3Linear;
    request.gainMap = GainMapPolicy::useStandardDynamicRangeBase;
    request.subjectMask = SubjectMaskReference{"ab12", PixelSize{640, 480}, "cd34"};
    return request;
}

// Turns a refused read into its message and a successful one into an empty string, so callers can
// test both with one value. Only JsonDecodingError is caught; any other exception leaves the
// function and fails the test.
std::string failureOf(auto read)
{
    try {
        read();
    } catch (const JsonDecodingError& error) {
        return error.what();
    }
    return "";
}

} // namespace

// The three optional fields, crop, flattenBackground and subjectMask, are left out when absent,
// which leaves nine of the twelve keys. The comparison covers the whole document, so writing one
// of them as null would fail.
TEST(TransformRequest, IdentityHasExactlyNineKeys)
{
    const Json expected = Json::parse(R"({
        "background": {"transparent": {}},
        "bitDepth": "preserve",
        "colour": "preserve",
        "gainMap": "reject",
        "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
        "resampling": "lanczos5-encoded",
        "resize": {"original": {}},
        "untaggedSource": "interpretAsSystemDefault",
        "upscaling": "prohibited"
    })");
    EXPECT_EQ(TransformRequest::identity().toJson(), expected);
    EXPECT_EQ(TransformRequest::fromJson(expected), TransformRequest::identity());
    // The identity request is one shared object, not a new value per call.
    EXPECT_EQ(&TransformRequest::identity(), &TransformRequest::identity());
    EXPECT_NE(fullRequest(), TransformRequest::identity());
}

TEST(TransformRequest, RoundTripsEveryField)
{
    const TransformRequest request = fullRequest();
    const Json written = request.toJson();
    // Whole and fractional numbers mix here: padding and pixel sizes are integers, while crop and
    // colour components are floating point. The raw value "lanczos3-linear" is not the
    // enumerator's name, so renaming the enumerator must not change the document.
    EXPECT_EQ(written, Json::parse(R"({
        "crop": {"x": 10.25, "y": 20.5, "width": 300.75, "height": 400.0},
        "resize": {"exact": {"width": 1080, "height": 1350, "fit": "fill", "focalPoint": {"x": 0.25, "y": 0.75}}},
        "padding": {"top": 1, "left": 2, "bottom": 3, "right": 4},
        "background": {"colour": {"_0": {"red": 1.0, "green": 0.5, "blue": 0.0}}},
        "upscaling": "nativeSizeOnCanvas",
        "colour": "convertToSRGB",
        "untaggedSource": "reject",
        "bitDepth": "sixteenBit",
        "flattenBackground": {"red": 1.0, "green": 1.0, "blue": 1.0},
        "resampling": "lanczos3-linear",
        "gainMap": "useStandardDynamicRangeBase",
        "subjectMask": {"maskSHA256": "ab12", "size": {"width": 640, "height": 480}, "sourceSHA256": "cd34"}
    })"));
    EXPECT_EQ(TransformRequest::fromJson(Json::parse(written.dump())), request);

    // Values the planners refuse are stored and read back unchanged.
    TransformRequest outOfRange = request;
    // A request that reads successfully is therefore not yet a usable one: negative padding, a
    // zero height, a focal point outside 0 to 1 and a colour component of 1.5 all get through.
    outOfRange.padding = EdgeInsets{-5, 0, 0, -1};
    outOfRange.resize = Resize::exact(-3, 0, FitMode::fill, FocalPoint{2, -1});
    outOfRange.crop = CropRectangle{-100, 5000, 1e9, 0.5};
    outOfRange.flattenBackground = RGBColour{1.5, -2, 0};
    EXPECT_EQ(TransformRequest::fromJson(outOfRange.toJson()), outOfRange);

    // Optional fields read as absent when null.
    Json nulls = TransformRequest::identity().toJson();
    nulls["crop"] = nullptr;
    nulls["flattenBackground"] = nullptr;
    nulls["subjectMask"] = nullptr;
    // An unknown key is ignored, so a document with additional fields still reads.
    nulls["somethingNew"] = 3;
    EXPECT_EQ(TransformRequest::fromJson(nulls), TransformRequest::identity());
}

TEST(TransformRequest, ReadingRefusesMalformedRequests)
{
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Each edit is the only difference from a valid document, so it alone can cause the failure.
    // Null is refused for gainMap because that field is required, unlike crop, where null means
    // absent. "lanczos5Encoded" fails because the raw value is "lanczos5-encoded". Bad nested
    // values, such as a mask width of 1.5, fail the whole request.
    const std::vector<Case> cases = {
        {"missing resize", [](Json& j) { j.erase("resize"); }},
        {"missing padding", [](Json& j) { j.erase("padding"); }},
        {"null gain map", [](Json& j) { j["gainMap"] = nullptr; }},
        {"fractional padding", [](Json& j) { j["padding"]["top"] = 1.5; }},
        {"padding as text", [](Json& j) { j["padding"]["left"] = "1"; }},
        {"resampling case name", [](Json& j) { j["resampling"] = "lanczos5Encoded"; }},
        {"unknown bit depth", [](Json& j) { j["bitDepth"] = "eightbit"; }},
        {"upscaling as object", [](Json& j) { j["upscaling"] = Json::object(); }},
        {"background as text", [](Json& j) { j["background"] = "transparent"; }},
        {"crop missing height", [](Json& j) { j["crop"] = Json::parse(R"({"x":0,"y":0,"width":1})"); }},
        {"crop number as text", [](Json& j) { j["crop"] = Json::parse(R"({"x":"0","y":0,"width":1,"height":1})"); }},
        {"mask size fraction",
         [](Json& j) {
             j["subjectMask"] = Json::parse(R"({"maskSHA256":"a","size":{"width":1.5,"height":1},"sourceSHA256":"b"})");
         }},
        {"mask without source digest",
         [](Json& j) { j["subjectMask"] = Json::parse(R"({"maskSHA256":"a","size":{"width":1,"height":1}})"); }},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that one edit does not carry over into the next.
        Json document = TransformRequest::identity().toJson();
        c.change(document);
        EXPECT_THROW(TransformRequest::fromJson(document), JsonDecodingError) << c.what;
    }
}

// Like compression, a resize is an object with exactly one known case key, and the message for
// zero or several is the same.
TEST(TransformRequest, ResizeCaseObjects)
{
    const std::string keyCount = "Invalid number of keys found, expected one.";
    struct Case {
        const char* json;
        std::optional<Resize> expected; // absent: the read fails
        std::string message = {};       // when set, the failure's exact message
    };
    // Unknown keys are ignored both beside the case and inside its payload, but "Original" is not
    // a known key, so that object counts as having none. A whole number written as 2048.0 is
    // accepted as 2048, while 1080.5 and 0.25 are refused rather than rounded. Null for focalPoint
    // or maxHeight means absent, whereas a missing fit is an error.
    const std::vector<Case> cases = {
        {R"({"original":{}})", Resize::original()},
        {R"({"original":{"ignored":1},"unrelated":true})", Resize::original()},
        {R"({"exact":{"width":1080,"height":1350,"fit":"fill"}})", Resize::exact(1080, 1350, FitMode::fill)},
        {R"({"exact":{"width":1080,"height":1350,"fit":"fill","focalPoint":null}})",
         Resize::exact(1080, 1350, FitMode::fill)},
        {R"({"exact":{"width":10,"height":20,"fit":"fit","focalPoint":{"x":0.5,"y":0.2}}})",
         Resize::exact(10, 20, FitMode::fit, FocalPoint{0.5, 0.2})},
        {R"({"bounded":{}})", Resize::bounded(std::nullopt, std::nullopt)},
        {R"({"bounded":{"maxWidth":2048}})", Resize::bounded(2048, std::nullopt)},
        {R"({"bounded":{"maxWidth":2048.0,"maxHeight":null}})", Resize::bounded(2048, std::nullopt)},
        {R"({"original":{},"exact":{"width":1,"height":1,"fit":"fit"}})", std::nullopt, keyCount},
        {R"({})", std::nullopt, keyCount},
        {R"({"Original":{}})", std::nullopt, keyCount},
        {R"({"original":true})", std::nullopt},
        {R"({"exact":{"width":1080.5,"height":1350,"fit":"fill"}})", std::nullopt},
        {R"({"exact":{"width":1080,"height":1350}})", std::nullopt},
        {R"({"exact":{"width":1080,"height":1350,"fit":"Fill"}})", std::nullopt},
        {R"({"bounded":{"maxHeight":0.25}})", std::nullopt},
        {R"("original")", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json document = Json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(Resize::fromJson(document), *c.expected) << c.json;
            continue;
        }
        // An empty result would mean that the read succeeded, so it has to be ruled out before the
        // message is compared.
        const std::string message = failureOf([&] { Resize::fromJson(document); });
        EXPECT_NE(message, "") << c.json;
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.json;
        }
    }

    // Written forms: absent optionals leave their keys out.
    EXPECT_EQ(Resize::exact(1, 2, FitMode::fit).toJson(),
              Json::parse(R"({"exact":{"width":1,"height":2,"fit":"fit"}})"));
    // A bounded resize with neither limit keeps its own case and is not turned into "original".
    EXPECT_EQ(Resize::bounded(std::nullopt, std::nullopt).toJson(), Json::parse(R"({"bounded":{}})"));
    EXPECT_EQ(Resize::bounded(std::nullopt, 7).toJson(), Json::parse(R"({"bounded":{"maxHeight":7}})"));
    // An absent focal point equals only an absent one, not the centre.
    EXPECT_NE(Resize::exact(1, 2, FitMode::fill), Resize::exact(1, 2, FitMode::fill, FocalPoint{0.5, 0.5}));
    // The same number on the other side is a different request: the limits compare by position.
    EXPECT_NE(Resize::bounded(5, std::nullopt), Resize::bounded(std::nullopt, 5));
}

// The colour sits under a "_0" key inside its case, so a colour placed directly under "colour" is
// refused. The transparent case ignores its payload, and even a stray "_0" there does no harm.
// Naming both cases is an error, not a choice of the first.
TEST(TransformRequest, CanvasBackgroundCasesAndText)
{
    struct Case {
        const char* json;
        std::optional<CanvasBackground> expected;
    };
    const std::vector<Case> cases = {
        {R"({"transparent":{}})", CanvasBackground::transparent()},
        {R"({"transparent":{"_0":5},"other":{}})", CanvasBackground::transparent()},
        {R"({"colour":{"_0":{"red":1,"green":0.5,"blue":0}}})", CanvasBackground::colour(RGBColour{1, 0.5, 0})},
        {R"({"colour":{"_0":{"red":1,"green":0.5,"blue":0}},"transparent":{}})", std::nullopt},
        {R"({"colour":{"red":1,"green":0.5,"blue":0}})", std::nullopt},
        {R"({"colour":{}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json document = Json::parse(c.json);
        if (c.expected)
            EXPECT_EQ(CanvasBackground::fromJson(document), *c.expected) << c.json;
        else
            EXPECT_THROW(CanvasBackground::fromJson(document), JsonDecodingError) << c.json;
    }
    EXPECT_EQ(CanvasBackground::transparent().description(), "transparent");
    // Components are printed with three decimals, so 0.0004 shows as 0.000 and the text cannot be
    // used to recover the colour.
    EXPECT_EQ(CanvasBackground::colour(RGBColour{1, 0.5, 0.0004}).description(), "sRGB (1.000, 0.500, 0.000)");
    // 0.12351 rounds up to 0.124; cutting off the digits would give 0.123.
    EXPECT_EQ(CanvasBackground::colour(RGBColour{0.12351, 0, 1}).description(), "sRGB (0.124, 0.000, 1.000)");
    EXPECT_NE(CanvasBackground::transparent(), CanvasBackground::colour(RGBColour::black()));
}

TEST(TransformRequest, ColourValidityAndFloatingPointEquality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double component;
        bool valid;
    };
    // Both ends of 0 to 1 are valid, and negative zero counts as 0. The values just outside,
    // 1.0000001 and -0.0000001, show that there is no tolerance. NaN needs its own row because it
    // is neither below 0 nor above 1.
    for (const Case& c : std::vector<Case>{{0, true},
                                           {1, true},
                                           {-0.0, true},
                                           {0.5, true},
                                           {1.0000001, false},
                                           {-0.0000001, false},
                                           {nan, false},
                                           {inf, false},
                                           {-inf, false}}) {
        // The component is tried in red and then in blue, with the others at a valid 0, so a check
        // that looks only at the first component fails.
        EXPECT_EQ((RGBColour{c.component, 0, 0}.isValid()), c.valid) << c.component;
        EXPECT_EQ((RGBColour{0, 0, c.component}.isValid()), c.valid) << c.component;
    }
    EXPECT_EQ(RGBColour::white(), (RGBColour{1, 1, 1}));
    // Negative zero equals zero here, which a comparison of raw bytes would get wrong.
    EXPECT_EQ(RGBColour::black(), (RGBColour{-0.0, 0, 0}));
    // A rectangle holding NaN is unequal to an identical one, so a request with such a crop does
    // not compare equal after a round trip either.
    EXPECT_NE((CropRectangle{nan, 0, 1, 1}), (CropRectangle{nan, 0, 1, 1}));
    EXPECT_EQ((FocalPoint{-0.0, 0.5}), (FocalPoint{0, 0.5}));
}
