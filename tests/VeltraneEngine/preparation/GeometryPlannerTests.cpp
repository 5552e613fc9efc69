/*
 * Checks how a source size, a resize request and a maximum dimension become a geometry plan, or a
 * refusal with an exact message and context. The main test runs one table through
 * geometryPlanner::plan, and each case holds either the expected plan or the expected error, which
 * decides how it is checked. The other tests cover which plans count as identity and how a plan is
 * written to JSON and read back strictly. Everything is plain arithmetic on sizes, so no image is
 * decoded, and the cases share nothing but constants.
 */
#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"

using namespace veltrane;

namespace {

// The limit for cases that don't name their own; 65536 is the first value refused for a padding or
// a bound.
constexpr std::int64_t defaultMax = 65535;
// Given as the maximum dimension, it lets huge sizes and paddings past the ordinary limit, so that
// sums and areas beyond 64 bits are what gets tested.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Builds a request from its geometric parts and leaves the rest at their defaults. The insets run
// top, left, bottom, right: {10, 20, 30, 40} around a 4000 by 3000 image puts the content at (20,
// 10) on a canvas of 4060 by 3040.
TransformRequest request(Resize resize, UpscalingPolicy upscaling = UpscalingPolicy::prohibited,
                         EdgeInsets padding = {}, std::optional<CropRectangle> crop = std::nullopt)
{
    TransformRequest r;
    r.resize = resize;
    r.upscaling = upscaling;
    r.padding = padding;
    r.crop = crop;
    return r;
}

struct Expected {
    // Whole source pixels, found by rounding the edges rather than the lengths. A crop from 100.4
    // with width 999.2 ends at 1099.6, so its edges become 100 and 1100 and its width 1000. A fill
    // cut is centred on the focal point, then held inside the source: at focal x 1, a 3000-wide
    // cut of 4000 starts at 1000.
    PixelRect region;
    // The region's size once scaled, without padding. Fitting 4000 by 3000 into 1000 by 1000 with
    // insets 10, 20, 30, 40 leaves a box of 940 by 960; the width decides, giving 940 by 705.
    PixelSize content;
    // The content's top left corner on the canvas. Space left over is halved and an odd pixel goes
    // to the right or bottom: 500 columns on a canvas of 1001 start at 250.
    PixelPoint origin;
    // An exact size or a bound already includes the padding, while the original size grows by it.
    // Bounded to 2048 with 20 on each side, the content is 2008 wide and the canvas 2048.
    PixelSize canvas;
    // Content size divided by region size on each axis, taken after rounding. The two can
    // therefore differ slightly, as with 940 / 2938 against 960 / 3000.
    double scaleX;
    double scaleY;
    // False when content and region have the same size, even if the region is a cut or the canvas
    // is larger.
    bool resamples;
    // True when even one axis is enlarged: 2 columns to 3 counts although the 47 rows stay as they
    // are.
    bool upscales;
    // How far scaleX / scaleY is from 1. Scales of 2/3 and 1/2 give a ratio of 4/3, hence 1/3;
    // 0.01 and 1 give 0.99.
    double anisotropy;
};

struct Refusal {
    std::string message;
    // Compared as well, so a refusal listed without a context expects an error that carries none.
    EngineError::Context context = {};
};

struct PlanCase {
    const char* name;
    PixelSize source;
    TransformRequest request;
    std::variant<Expected, Refusal> outcome;
    // Kept last so that a case can leave it out and get the default.
    std::int64_t maxPixelDimension = defaultMax;
};

// The scale is text with four decimals. Fitting 800 by 600 into a square of 1080 needs 1080 / 800,
// "1.3500"; filling it needs 1080 / 600, "1.8000".
const Refusal upscaleRefusal(const char* requiredScale)
{
    return Refusal{"The requested size would enlarge source pixels, and upscaling is not permitted.",
                   {{"issue", "upscale"}, {"requiredScale", requiredScale}}};
}

// The sizes are text because a refused canvas may not fit in 64 bits: 4000 plus twice int64Max is
// 18446744073709555614. An ordinary case is a bound of 100 rows, which makes the content 133 wide;
// with 65535 of padding the canvas is 65668.
const Refusal canvasRefusal(const char* width, const char* height, const char* maximum)
{
    return Refusal{"Resulting canvas exceeds the maximum pixel dimension.",
                   {{"canvasWidth", width}, {"canvasHeight", height}, {"maxPixelDimension", maximum}}};
}

const PixelSize large{4000, 3000};
// Same shape as the large source but smaller than 1080 both ways, so fitting or filling that
// square has to enlarge it.
const PixelSize small{800, 600};
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
// The nearest double below one half. For a cut of about 3 columns out of 4 it tips the rounding so
// that the edges land on 1 and 3: two columns are left for a box of three, a scale of 1.5.
const FocalPoint justLeftOfCentre{std::nextafter(0.5, 0.0), 0.5};

} // namespace

TEST(GeometryPlanner, PlansAndRefusals)
{
    using U = UpscalingPolicy;
    // Several refusals break two rules at once to fix which is reported. The infinite crop width
    // comes with a negative height, yet finiteness is tested first. Bounded to 40 by 0 with 20 of
    // padding left and right, the width has no room and the height bound is invalid, and the lack
    // of room is what gets reported. Reordering the planner's checks would change these messages.
    const std::vector<PlanCase> cases = {
        // Exact sizes, fill and fit.
        {"fill square", large, request(Resize::exact(1080, 1080, FitMode::fill)),
         Expected{{500, 0, 3000, 3000}, {1080, 1080}, {0, 0}, {1080, 1080}, 0.36, 0.36, true, false, 0}},
        {"fit square", large, request(Resize::exact(1080, 1080, FitMode::fit)),
         Expected{{0, 0, 4000, 3000}, {1080, 810}, {0, 135}, {1080, 1080}, 0.27, 0.27, true, false, 0}},
        {"fill held at the top edge", large, request(Resize::exact(1080, 1350, FitMode::fill, FocalPoint{0.5, 0.2})),
         Expected{{800, 0, 2400, 3000}, {1080, 1350}, {0, 0}, {1080, 1350}, 0.45, 0.45, true, false, 0}},
        {"fill focal corner", large, request(Resize::exact(1080, 1080, FitMode::fill, FocalPoint{1, 1})),
         Expected{{1000, 0, 3000, 3000}, {1080, 1080}, {0, 0}, {1080, 1080}, 0.36, 0.36, true, false, 0}},
        {"fill one pixel", large, request(Resize::exact(1, 1, FitMode::fill)),
         Expected{{500, 0, 3000, 3000}, {1, 1}, {0, 0}, {1, 1}, 1.0 / 3000, 1.0 / 3000, true, false, 0}},
        {"fit odd leftover goes right",
         {1000, 1000},
         request(Resize::exact(1001, 500, FitMode::fit)),
         Expected{{0, 0, 1000, 1000}, {500, 500}, {250, 0}, {1001, 500}, 0.5, 0.5, true, false, 0}},
        {"fit ignores an out-of-range focal point", large,
         request(Resize::exact(1080, 1080, FitMode::fit, FocalPoint{2, notANumber})),
         Expected{{0, 0, 4000, 3000}, {1080, 810}, {0, 135}, {1080, 1080}, 0.27, 0.27, true, false, 0}},
        {"fill within the scale tolerance",
         {97, 94},
         request(Resize::exact(96, 94, FitMode::fill)),
         Expected{{1, 0, 96, 94}, {96, 94}, {0, 0}, {96, 94}, 1, 1, false, false, 0}},
        {"fit with padding", large,
         request(Resize::exact(1000, 1000, FitMode::fit), U::prohibited, EdgeInsets{10, 20, 30, 40}),
         Expected{{0, 0, 4000, 3000}, {940, 705}, {20, 137}, {1000, 1000}, 0.235, 0.235, true, false, 0}},
        {"fill with padding", large,
         request(Resize::exact(1000, 1000, FitMode::fill), U::prohibited, EdgeInsets{10, 20, 30, 40}),
         Expected{{531, 0, 2938, 3000},
                  {940, 960},
                  {20, 10},
                  {1000, 1000},
                  940.0 / 2938,
                  0.32,
                  true,
                  false,
                  1 - 940.0 / 2938 / 0.32}},

        // Enlarging: prohibited, native size on canvas, permitted.
        {"fit prohibited", small, request(Resize::exact(1080, 1080, FitMode::fit)), upscaleRefusal("1.3500")},
        {"fit native size", small, request(Resize::exact(1080, 1080, FitMode::fit), U::nativeSizeOnCanvas),
         Expected{{0, 0, 800, 600}, {800, 600}, {140, 240}, {1080, 1080}, 1, 1, false, false, 0}},
        {"fit permitted", small, request(Resize::exact(1080, 1080, FitMode::fit), U::permitted),
         Expected{{0, 0, 800, 600}, {1080, 810}, {0, 135}, {1080, 1080}, 1.35, 1.35, true, true, 0}},
        {"fill prohibited", small, request(Resize::exact(1080, 1080, FitMode::fill)), upscaleRefusal("1.8000")},
        {"fill native size", small, request(Resize::exact(1080, 1080, FitMode::fill), U::nativeSizeOnCanvas),
         Refusal{"Fill cannot keep native size; use fit, or permit upscaling.", {{"issue", "upscale"}}}},
        {"fill permitted", small, request(Resize::exact(1080, 1080, FitMode::fill), U::permitted),
         Expected{{100, 0, 600, 600}, {1080, 1080}, {0, 0}, {1080, 1080}, 1.8, 1.8, true, true, 0}},
        // A cut a hair narrower than the box passes the scale tolerance, but its
        // rounded edges lose a whole pixel.
        {"rounded fill cut smaller than the box",
         {4, 47},
         request(Resize::exact(3, 47, FitMode::fill, justLeftOfCentre)),
         upscaleRefusal("1.5000")},
        {"rounded fill cut smaller than the box, native size",
         {4, 47},
         request(Resize::exact(3, 47, FitMode::fill, justLeftOfCentre), U::nativeSizeOnCanvas),
         upscaleRefusal("1.5000")},
        {"rounded fill cut smaller than the box, permitted",
         {4, 47},
         request(Resize::exact(3, 47, FitMode::fill, justLeftOfCentre), U::permitted),
         Expected{{1, 0, 2, 47}, {3, 47}, {0, 0}, {3, 47}, 1.5, 1, true, true, 0.5}},

        // Bounded sizes.
        {"bounded width only", large, request(Resize::bounded(2048, std::nullopt)),
         Expected{{0, 0, 4000, 3000}, {2048, 1536}, {0, 0}, {2048, 1536}, 0.512, 0.512, true, false, 0}},
        {"bounded never enlarges", large, request(Resize::bounded(5000, 5000), U::permitted),
         Expected{{0, 0, 4000, 3000}, {4000, 3000}, {0, 0}, {4000, 3000}, 1, 1, false, false, 0}},
        {"bounded with padding", large, request(Resize::bounded(2048, 2048), U::prohibited, EdgeInsets{10, 20, 10, 20}),
         Expected{{0, 0, 4000, 3000}, {2008, 1506}, {20, 10}, {2048, 1526}, 0.502, 0.502, true, false, 0}},
        {"bounded rounding treats the axes apart",
         {3, 2},
         request(Resize::bounded(std::nullopt, 1)),
         Expected{{0, 0, 3, 2}, {2, 1}, {0, 0}, {2, 1}, 2.0 / 3, 0.5, true, false, 1.0 / 3}},
        {"bounded at least one pixel",
         {10000, 1},
         request(Resize::bounded(100, std::nullopt)),
         Expected{{0, 0, 10000, 1}, {100, 1}, {0, 0}, {100, 1}, 0.01, 1, true, false, 0.99}},

        // Original size, padding, crops.
        {"original padded", large, request(Resize::original(), U::prohibited, EdgeInsets{10, 20, 30, 40}),
         Expected{{0, 0, 4000, 3000}, {4000, 3000}, {20, 10}, {4060, 3040}, 1, 1, false, false, 0}},
        {"crop edges rounded", large,
         request(Resize::original(), U::prohibited, {}, CropRectangle{100.4, 200.5, 999.2, 500.5}),
         Expected{{100, 201, 1000, 500}, {1000, 500}, {0, 0}, {1000, 500}, 1, 1, false, false, 0}},
        {"crop within the tolerance", large,
         request(Resize::original(), U::prohibited, {}, CropRectangle{-0.0000005, 0, 4000.0000005, 3000}),
         Expected{{0, 0, 4000, 3000}, {4000, 3000}, {0, 0}, {4000, 3000}, 1, 1, false, false, 0}},
        {"fill inside the crop", large,
         request(Resize::exact(500, 500, FitMode::fill, FocalPoint{0, 1}), U::prohibited, {},
                 CropRectangle{1000, 1000, 2000, 1000}),
         Expected{{1000, 1000, 1000, 1000}, {500, 500}, {0, 0}, {500, 500}, 0.5, 0.5, true, false, 0}},

        // Refusals, in the order planning meets them.
        {"source without pixels", {0, 10}, request(Resize::original()), Refusal{"Source dimensions are not valid."}},
        {"source area beyond 64 bits",
         {std::int64_t(1) << 32, std::int64_t(1) << 32},
         request(Resize::original()),
         Refusal{"Source dimensions are not valid."}},
        {"crop not a number", large, request(Resize::original(), U::prohibited, {}, CropRectangle{notANumber, 0, 1, 1}),
         Refusal{"Crop coordinates must be finite."}},
        {"crop infinite", large, request(Resize::original(), U::prohibited, {}, CropRectangle{0, 0, infinity, -1}),
         Refusal{"Crop coordinates must be finite."}},
        {"crop without width", large, request(Resize::original(), U::prohibited, {}, CropRectangle{0, 0, 0, 10}),
         Refusal{"Crop width and height must be positive."}},
        {"crop beyond the tolerance", large,
         request(Resize::original(), U::prohibited, {}, CropRectangle{0, 0, 4000.00001, 3000}),
         Refusal{"Crop rectangle lies outside the source.", {{"sourceWidth", "4000"}, {"sourceHeight", "3000"}}}},
        {"crop above the source", large,
         request(Resize::original(), U::prohibited, {}, CropRectangle{0, -0.01, 10, 10}),
         Refusal{"Crop rectangle lies outside the source.", {{"sourceWidth", "4000"}, {"sourceHeight", "3000"}}}},
        {"crop rounds to nothing", large,
         request(Resize::original(), U::prohibited, {}, CropRectangle{10.2, 10.2, 0.2, 0.2}),
         Refusal{"The region rounds to zero whole pixels."}},
        {"negative padding", large, request(Resize::original(), U::prohibited, EdgeInsets{0, 0, -1, 0}),
         Refusal{"Padding must be between 0 and the maximum pixel dimension."}},
        {"padding above the maximum", large,
         request(Resize::exact(10, 10, FitMode::fit), U::prohibited, EdgeInsets{0, 0, 0, 65536}),
         Refusal{"Padding must be between 0 and the maximum pixel dimension."}},
        {"bounded without a maximum", large, request(Resize::bounded(std::nullopt, std::nullopt)),
         Refusal{"Bounded resize needs a maximum width, height or both."}},
        {"bound of zero", large, request(Resize::bounded(0, 100)),
         Refusal{"Bounds must be between 1 and the maximum pixel dimension."}},
        {"bound above the maximum", large, request(Resize::bounded(100, 65536)),
         Refusal{"Bounds must be between 1 and the maximum pixel dimension."}},
        {"width room tested before the height bound", large,
         request(Resize::bounded(40, 0), U::prohibited, EdgeInsets{0, 20, 0, 20}),
         Refusal{"Padding leaves no room for content within the bounds."}},
        {"exact size of zero", large, request(Resize::exact(0, 10, FitMode::fit)),
         Refusal{"Output dimensions must be between 1 and the maximum pixel dimension."}},
        {"exact size above the maximum", large, request(Resize::exact(10, 70000, FitMode::fill)),
         Refusal{"Output dimensions must be between 1 and the maximum pixel dimension."}},
        {"padding fills the box", large,
         request(Resize::exact(100, 100, FitMode::fill), U::prohibited, EdgeInsets{50, 0, 50, 0}),
         Refusal{"Padding leaves no room for content."}},
        {"focal point outside", large, request(Resize::exact(100, 100, FitMode::fill, FocalPoint{0.5, 1.5})),
         Refusal{"Focal point coordinates must be finite and between 0 and 1."}},
        {"focal point not a number", large,
         request(Resize::exact(100, 100, FitMode::fill, FocalPoint{notANumber, 0.5})),
         Refusal{"Focal point coordinates must be finite and between 0 and 1."}},
        {"canvas too wide", large, request(Resize::original(), U::prohibited, EdgeInsets{0, 0, 0, 65535}),
         canvasRefusal("69535", "3000", "65535")},
        {"bounded padding as tall as the bound", large,
         request(Resize::bounded(std::nullopt, 65535), U::prohibited, EdgeInsets{0, 0, 65535, 0}),
         Refusal{"Padding leaves no room for content within the bounds."}},
        {"bounded canvas too wide", large,
         request(Resize::bounded(std::nullopt, 100), U::prohibited, EdgeInsets{0, 0, 0, 65535}),
         canvasRefusal("65668", "100", "65535")},
        {"canvas area beyond 64 bits", large,
         request(Resize::exact(std::int64_t(1) << 32, std::int64_t(1) << 32, FitMode::fit), U::permitted),
         canvasRefusal("4294967296", "4294967296", "9223372036854775807"), int64Max},
        {"size plus paddings beyond 64 bits", large,
         request(Resize::original(), U::prohibited, EdgeInsets{0, int64Max, 0, int64Max}),
         canvasRefusal("18446744073709555614", "3000", "9223372036854775807"), int64Max},
        {"paddings beyond 64 bits leave no room", large,
         request(Resize::exact(10, 10, FitMode::fill), U::prohibited, EdgeInsets{0, int64Max, 0, int64Max}),
         Refusal{"Padding leaves no room for content."}, int64Max},
        {"paddings beyond 64 bits leave no bounded room", large,
         request(Resize::bounded(int64Max, std::nullopt), U::prohibited, EdgeInsets{0, int64Max, 0, int64Max}),
         Refusal{"Padding leaves no room for content within the bounds."}, int64Max},
    };

    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto* refusal = std::get_if<Refusal>(&c.outcome)) {
            // The error is caught by hand because its contents matter, not just that something was
            // thrown. An exception of another type isn't caught here and fails the test.
            try {
                const GeometryPlan plan = geometryPlanner::plan(c.source, c.request, c.maxPixelDimension);
                // Reached only if planning succeeded; the plan is printed to show what was
                // accepted.
                ADD_FAILURE() << "planned " << plan.toJson().dump();
            } catch (const EngineError& error) {
                // Compares category, message and context together, so rewording a message in the
                // planner means changing its case here.
                EXPECT_EQ(error, EngineError(EngineError::Category::invalidRequest, refusal->message, refusal->context))
                    << error.what();
            }
            continue;
        }
        const Expected& e = std::get<Expected>(c.outcome);
        // Declared outside the macro so that the checks below can use it. If planning throws, the
        // assertion leaves the whole test and later cases don't run.
        GeometryPlan plan;
        ASSERT_NO_THROW(plan = geometryPlanner::plan(c.source, c.request, c.maxPixelDimension));
        EXPECT_EQ(plan.sourceSize, c.source);
        EXPECT_EQ(plan.region, e.region) << plan.region.description();
        EXPECT_EQ(plan.contentSize, e.content) << plan.contentSize.description();
        EXPECT_EQ(plan.contentOrigin, e.origin);
        EXPECT_EQ(plan.canvasSize, e.canvas) << plan.canvasSize.description();
        // Sizes and positions are integers and must match exactly. Scales are quotients such as 1
        // / 3000, so they get a small tolerance.
        EXPECT_NEAR(plan.scaleX, e.scaleX, 1e-9);
        EXPECT_NEAR(plan.scaleY, e.scaleY, 1e-9);
        EXPECT_EQ(plan.resamples, e.resamples);
        EXPECT_EQ(plan.upscales, e.upscales);
        EXPECT_NEAR(plan.anisotropy, e.anisotropy, 1e-9);
    }
}

// A plan is identity only if region, content and canvas all equal the source, whatever kind of
// resize led there. Scales of 1 aren't enough: one row of padding, a crop one column narrower and
// a 4000 by 4000 canvas all keep the scale and still aren't identity.
TEST(GeometryPlanner, IdentityPlans)
{
    struct Case {
        const char* name;
        TransformRequest request;
        bool identity;
    };
    TransformRequest wholeCrop = request(Resize::original());
    wholeCrop.crop = CropRectangle{0, 0, 4000, 3000};
    // Changes colour handling and background but no geometry, so the plan must stay identity.
    TransformRequest colourOnly = TransformRequest::identity();
    colourOnly.colour = ColourPolicy::convertToSRGB;
    colourOnly.background = CanvasBackground::colour(RGBColour::white());
    const std::vector<Case> cases = {
        {"identity request", TransformRequest::identity(), true},
        {"non-geometric changes", colourOnly, true},
        {"crop of the whole source", wholeCrop, true},
        {"bounded above the source", request(Resize::bounded(5000, 5000)), true},
        {"exact at the source size", request(Resize::exact(4000, 3000, FitMode::fill)), true},
        {"one pixel of padding", request(Resize::original(), UpscalingPolicy::prohibited, EdgeInsets{0, 0, 1, 0}),
         false},
        {"crop", request(Resize::original(), UpscalingPolicy::prohibited, {}, CropRectangle{1, 0, 3999, 3000}), false},
        {"resize", request(Resize::bounded(2000, std::nullopt)), false},
        {"fit onto a larger canvas", request(Resize::exact(4000, 4000, FitMode::fit)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometryPlanner::plan(large, c.request, defaultMax).isIdentity(), c.identity) << c.name;
}

TEST(GeometryPlanner, PlanJsonHasExactlyTheTenKeys)
{
    // Four different insets expose any mix-up of sides. They leave a box of 1074 by 1076; the
    // width sets the scale at 0.2685, and 805.5 rows round to 806. The content starts at x 2 and
    // at y 1 + (1076 - 806) / 2 = 136.
    const GeometryPlan plan = geometryPlanner::plan(
        large, request(Resize::exact(1080, 1080, FitMode::fit), UpscalingPolicy::prohibited, EdgeInsets{1, 2, 3, 4}),
        defaultMax);
    const Json written = plan.toJson();
    // Comparing whole objects catches an extra key as well as a missing one. The numbers are
    // compared without a tolerance, unlike in the table above.
    EXPECT_EQ(written, Json::parse(R"({
        "sourceSize": {"width": 4000, "height": 3000},
        "region": {"x": 0, "y": 0, "width": 4000, "height": 3000},
        "contentSize": {"width": 1074, "height": 806},
        "contentOrigin": {"x": 2, "y": 136},
        "canvasSize": {"width": 1080, "height": 1080},
        "scaleX": 0.2685,
        "scaleY": 0.26866666666666666,
        "resamples": true,
        "upscales": false,
        "anisotropy": 0.0006203473945408655
    })"))
        << written.dump();
    // Going through text shows that the doubles survive printing and parsing without loss.
    EXPECT_EQ(GeometryPlan::fromJson(Json::parse(written.dump())), plan);
    // Each key is removed in turn from a fresh copy, so every one must be required when reading,
    // with no default filled in.
    for (const auto& [key, _] : written.items()) {
        Json missing = written;
        missing.erase(key);
        EXPECT_THROW(GeometryPlan::fromJson(missing), JsonDecodingError) << key;
    }
    // Pixel positions must be whole numbers; 0.5 is to be rejected rather than cut to 0.
    Json fractional = written;
    fractional["region"]["x"] = 0.5;
    EXPECT_THROW(GeometryPlan::fromJson(fractional), JsonDecodingError);
    // The string "true" must not pass for a boolean.
    Json textual = written;
    textual["resamples"] = "true";
    EXPECT_THROW(GeometryPlan::fromJson(textual), JsonDecodingError);

    // The extra parentheses are needed because braces don't keep the preprocessor from splitting
    // macro arguments at commas.
    EXPECT_EQ((PixelRect{100, 201, 1000, 500}).description(), "1000 \u00D7 500 at (100, 201)");
}
