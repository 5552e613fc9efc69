/*
 * Pins the built-in catalogue of export presets and the rules that turn a preset or custom
 * destination into the settings the planner works with. The catalogue is checked as data first:
 * order, versions, sources and note texts. Then references go through
 * exportPlanner::resolveDestinations, which returns either a ResolvedDestination or a
 * PlanConflict, and the result is compared with a table of expected rows. Small registries built
 * in the last test isolate how constraints of different kinds and levels combine. An intended
 * catalogue change therefore has to be made here as well, often in more than one test.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/BuiltInPresets.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"

using namespace veltrane;

namespace {

using L = PresetConstraint::Level;
using Size = CustomDestination::Size;
using Minimum = ResolvedDestination::Minimum;
constexpr auto jpeg = ImageFormat::jpeg;
constexpr auto png = ImageFormat::png;
constexpr auto webp = ImageFormat::webp;

// Unwraps the successful result. A conflict is recorded as a failure with its message, and an
// empty destination is returned so the caller's comparisons still run; a test that expects a
// conflict must call the planner directly.
ResolvedDestination resolve(const DestinationReference& reference,
                            const PresetRegistry& registry = PresetRegistry::builtIn())
{
    auto result = exportPlanner::resolveDestinations(reference, registry);
    if (auto* conflict = std::get_if<PlanConflict>(&result)) {
        ADD_FAILURE() << conflict->message;
        return {};
    }
    return std::get<ResolvedDestination>(result);
}

} // namespace

TEST(BuiltInPresets, CatalogueValidatesCleanInItsOrder)
{
    const PresetRegistry& registry = PresetRegistry::builtIn();
    // Comparing addresses shows that builtIn() hands out one shared registry and does not build a
    // new one per call.
    EXPECT_EQ(&registry, &PresetRegistry::builtIn());
    EXPECT_EQ(registry.dataVersion, "2026.3");
    EXPECT_TRUE(registry.validate({jpeg, png, webp}, true).empty());

    std::vector<std::string> order;
    for (const DestinationPreset& preset : registry.presets)
        order.push_back(preset.id + "@" + std::to_string(preset.version));
    // The position in the registry is part of the check, so a preset that is only moved fails too.
    // The retired Etsy versions stay in the list, ahead of their replacements. The group sizes
    // below add up to the same 17 entries: 9 + 7 + 1.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "x.post.image@1", "instagram.post.square@1", "instagram.post.portrait@1",
                         "instagram.post.landscape@1", "facebook.page.cover@1", "facebook.page.profile@1",
                         "facebook.feed.ad-image@1", "linkedin.profile.cover@1", "linkedin.profile.photo@1",
                         "shopify.product.square@1", "amazon.product.main@1", "ebay.listing.photo@1",
                         "etsy.listing.photo@1", "etsy.shop.banner-big@1", "etsy.listing.photo@2",
                         "etsy.shop.banner-big@2", "meta.link-share.image@1"}));
    EXPECT_EQ(PresetRegistry::socialPresets().size(), 9u);
    EXPECT_EQ(PresetRegistry::ecommercePresets().size(), 7u);
    EXPECT_EQ(PresetRegistry::webPresets().size(), 1u);

    // Maps a source title to the address first seen with it, to find presets that cite one page
    // under different addresses.
    std::map<std::string, std::string> addressOfTitle;
    for (const DestinationPreset& preset : registry.presets) {
        SCOPED_TRACE(preset.id);
        // Both conditions are needed: other presets are at version 1 too but are still current,
        // and the Etsy presets at version 2 are not retired.
        const bool etsyV1 = preset.id.starts_with("etsy.") && preset.version == 1;
        EXPECT_EQ(preset.retired, etsyV1);
        ASSERT_TRUE(preset.provenance);
        EXPECT_EQ(preset.provenance->verifiedOn, "2026-11-26");
        EXPECT_EQ(preset.provenance->verifiedBy, builtInPresets::verifiedBy);
        EXPECT_TRUE(preset.provenance->sourceURL.starts_with("https://"));
        // emplace leaves an existing entry alone, so for a repeated title the entry still holds
        // the earlier address, and the next check fails if this preset names another one.
        const auto [entry, inserted] =
            addressOfTitle.emplace(preset.provenance->sourceTitle, preset.provenance->sourceURL);
        EXPECT_EQ(entry->second, preset.provenance->sourceURL);
        EXPECT_EQ(preset.defaults.metadata, preset.workflow == DestinationPreset::Workflow::social
                                                ? MetadataPolicy::privacy
                                                : MetadataPolicy::clean);
    }
    EXPECT_EQ(addressOfTitle.size(), 11u);
    // The map shows that a title has one address; the set shows the reverse. Two titles with the
    // same address would shrink the set below 11, so 17 presets rest on 11 distinct pages.
    std::set<std::string> addresses;
    for (const auto& [title, address] : addressOfTitle)
        addresses.insert(address);
    EXPECT_EQ(addresses.size(), 11u);

    EXPECT_EQ(registry.latestVersion("etsy.listing.photo"), 2);
    EXPECT_EQ(registry.latestVersion("etsy.shop.banner-big"), 2);
    // Retiring a version does not remove it: a reference that names version 1 still finds it,
    // while latestVersion gives 2.
    EXPECT_TRUE(registry.resolvedDestination("etsy.listing.photo", 1)->retired);
    EXPECT_EQ(registry.resolvedDestination("etsy.listing.photo", 1)->constraints.size(), 4u);
    // Version 2 of both Etsy presets has one constraint more than version 1. For the banner, the
    // comparison below shows that it is the mandatory opaque rule, added at the end.
    EXPECT_EQ(registry.resolvedDestination("etsy.listing.photo", 2)->constraints.size(), 5u);
    EXPECT_EQ(registry.resolvedDestination("etsy.shop.banner-big", 1)->constraints.size(), 3u);
    EXPECT_EQ(registry.resolvedDestination("etsy.shop.banner-big", 2)->constraints.back(),
              (PresetConstraint{PresetConstraint::Requirement::opaque(), L::mandatory}));
}

TEST(BuiltInPresets, NotesKeepTheCatalogueTextsExactly)
{
    const PresetRegistry& registry = PresetRegistry::builtIn();
    // The lookup result is used unchecked, so the id and version must exist in the catalogue. A
    // preset without a note gives an empty string, which then fails the text comparison.
    const auto notes = [&](const char* id, std::int64_t version = 1) {
        return registry.resolvedDestination(id, version)->provenance->notes.value_or("");
    };
    EXPECT_EQ(registry.resolvedDestination("etsy.listing.photo", 2)->provenance->sourceTitle,
              "Requirements and Best Practices for Images in Your Etsy Shop \u2013 Etsy Help");
    EXPECT_EQ(notes("instagram.post.square"),
              "The page keeps photos 320 to 1,080 pixels wide at original resolution when the aspect ratio is between "
              "1.91:1 and 3:4 (at 1,080 wide, 566 to 1,440 high); other ratios are cropped, narrower photos enlarged "
              "to 320 and wider ones reduced to 1,080. It states no file format or size limit. 1080 \u00d7 1080 (1:1) "
              "is inside the stated range; the page does not name a square size.");
    // The source says "lesser than", so the limit is strict. That is why the row for this preset
    // in the table further down allows 7999999 bytes and not 8000000.
    EXPECT_EQ(notes("linkedin.profile.cover"),
              "The page gives 1584 \u00d7 396 pixels (recommended), a JPG or PNG file, "
              "and a size \"lesser than 8MB\"; Veltrane uses fewer than 8,000,000 "
              "bytes.");
    // The fragment runs across the end of one sentence into the next, so it also checks that the
    // parts of the note are joined by a single space.
    EXPECT_TRUE(notes("shopify.product.square")
                    .find("20 MB. \"For square product images, a size of 2048 x 2048 px usually displays best.\" PNG "
                          "is named") != std::string::npos);
    EXPECT_TRUE(notes("ebay.listing.photo")
                    .find("the Picture policy (" + std::string(builtInPresets::ebayPicturePolicyURL) + ") requires") !=
                std::string::npos);
    // Starts with a space because it is appended to a finished sentence. Version 2 must end with
    // it and version 1 must end just before it, which keeps the newer rule out of the older text.
    const std::string opaqueSentence = " Transparent PNGs are not supported (transparent parts appear black), so the "
                                       "output must be opaque: the Ecommerce workflow flattens onto white.";
    EXPECT_TRUE(notes("etsy.shop.banner-big", 2).ends_with("recommended 1600 \u00d7 400." + opaqueSentence));
    EXPECT_TRUE(notes("etsy.shop.banner-big", 1).ends_with("recommended 1600 \u00d7 400."));
    EXPECT_TRUE(notes("etsy.listing.photo")
                    .starts_with("Etsy supports only .jpg, .gif, .png, .svg and .heic, so WebP "
                                 "is not offered. Listing photos:"));
    // The common Etsy sentence is put in front of whatever text is passed, with one space between.
    // The check needs no preset, so it still pins the prefix if the catalogue texts change.
    EXPECT_EQ(PresetRegistry::etsyProvenance("X.").notes, "Etsy supports only .jpg, .gif, .png, .svg and .heic, so "
                                                          "WebP is not offered. X.");
}

TEST(BuiltInPresets, EveryPresetResolvesToItsCatalogueRow)
{
    // What one preset should resolve to. An unset optional means the preset makes no such demand,
    // which differs from an empty list of formats.
    struct Row {
        const char* id;
        std::int64_t version;
        Size size;
        std::optional<ResolvedDestination::Aspect> aspect;
        std::optional<std::vector<ImageFormat>> allowed;
        // Mandatory also where a row lists no formats, since that is the level a destination has
        // when no format constraint sets another.
        L allowedLevel;
        std::optional<ResolvedDestination::ByteLimit> maxBytes;
        std::optional<L> opaque;
        std::vector<Minimum> minimums;
        std::optional<FitMode> fit;
        ImageFormat format;
        const char* name;
    };
    // Wraps the list so a row can hold either this or {}, which leaves the optional unset.
    const auto formats = [](std::vector<ImageFormat> list) { return std::optional(list); };
    const auto bytes = [](std::int64_t n, L level) { return std::optional(ResolvedDestination::ByteLimit{n, level}); };
    // A minimum is given either for a single side or for width and height together; the unused
    // fields stay unset. A box is mandatory in all rows that use it, so it takes no level.
    const auto side = [](std::int64_t n, L level) { return Minimum{std::nullopt, std::nullopt, n, level}; };
    const auto box = [](std::int64_t w, std::int64_t h) { return Minimum{w, h, std::nullopt, L::mandatory}; };
    const auto fill = FitMode::fill;
    const auto fit = FitMode::fit;
    const L m = L::mandatory, r = L::recommended;
    // Constraints can differ in strength within one row: the Facebook ad has recommended formats
    // but a mandatory byte limit, and the Amazon image keeps both its minimums, 500 mandatory and
    // 1000 recommended, in that order. Where an aspect is listed, it agrees with the exact size:
    // 1080 by 1440 is 3:4, and 1440 by 1800 is 4:5. The two versions of an Etsy preset differ only
    // in the opaque column.
    const std::vector<Row> rows = {
        {"x.post.image",
         1,
         Size::original(),
         {},
         formats({jpeg, png, webp}),
         m,
         bytes(5000000, m),
         {},
         {},
         {},
         jpeg,
         "X Post image"},
        {"instagram.post.square",
         1,
         Size::exact(1080, 1080),
         {},
         {},
         m,
         {},
         {},
         {},
         fill,
         jpeg,
         "Instagram Post, square"},
        {"instagram.post.portrait",
         1,
         Size::exact(1080, 1440),
         ResolvedDestination::Aspect{3, 4, r},
         {},
         m,
         {},
         {},
         {},
         fill,
         jpeg,
         "Instagram Post, portrait 3:4"},
        {"instagram.post.landscape",
         1,
         Size::exact(1080, 566),
         {},
         {},
         m,
         {},
         {},
         {},
         fill,
         jpeg,
         "Instagram Post, landscape 1.91:1"},
        {"facebook.page.cover",
         1,
         Size::exact(851, 315),
         {},
         {},
         m,
         {},
         {},
         {},
         fill,
         jpeg,
         "Facebook Page cover photo"},
        {"facebook.page.profile",
         1,
         Size::exact(320, 320),
         {},
         {},
         m,
         {},
         {},
         {},
         fill,
         png,
         "Facebook Page profile picture"},
        {"facebook.feed.ad-image",
         1,
         Size::exact(1440, 1800),
         ResolvedDestination::Aspect{4, 5, r},
         formats({jpeg, png}),
         r,
         bytes(30000000, m),
         {},
         {},
         fill,
         jpeg,
         "Facebook Feed image ad"},
        {"linkedin.profile.cover",
         1,
         Size::exact(1584, 396),
         {},
         formats({jpeg, png}),
         m,
         bytes(7999999, m),
         {},
         {},
         fill,
         jpeg,
         "LinkedIn Profile cover image"},
        {"linkedin.profile.photo",
         1,
         Size::bounded(7680, 4320),
         {},
         formats({jpeg, png}),
         m,
         bytes(8000000, m),
         {},
         {},
         {},
         jpeg,
         "LinkedIn Profile photo"},
        {"shopify.product.square",
         1,
         Size::exact(2048, 2048),
         {},
         {},
         m,
         bytes(19999999, m),
         {},
         {},
         fit,
         jpeg,
         "Shopify Product image, square"},
        {"amazon.product.main",
         1,
         Size::bounded(10000, 10000),
         {},
         formats({jpeg, png}),
         m,
         {},
         m,
         {side(500, m), side(1000, r)},
         fit,
         jpeg,
         "Amazon Main product image"},
        {"ebay.listing.photo",
         1,
         Size::exact(1600, 1600),
         {},
         formats({jpeg, png, webp}),
         m,
         bytes(12000000, m),
         {},
         {side(500, m)},
         fit,
         jpeg,
         "eBay Listing photo"},
        {"etsy.listing.photo",
         1,
         Size::exact(2000, 2000),
         {},
         formats({jpeg, png}),
         m,
         {},
         {},
         {box(635, 635)},
         fit,
         jpeg,
         "Etsy Listing photo"},
        {"etsy.shop.banner-big",
         1,
         Size::exact(1600, 400),
         {},
         formats({jpeg, png}),
         m,
         {},
         {},
         {box(1200, 300)},
         fill,
         jpeg,
         "Etsy Big shop banner"},
        {"etsy.listing.photo",
         2,
         Size::exact(2000, 2000),
         {},
         formats({jpeg, png}),
         m,
         {},
         m,
         {box(635, 635)},
         fit,
         jpeg,
         "Etsy Listing photo"},
        {"etsy.shop.banner-big",
         2,
         Size::exact(1600, 400),
         {},
         formats({jpeg, png}),
         m,
         {},
         m,
         {box(1200, 300)},
         fill,
         jpeg,
         "Etsy Big shop banner"},
        {"meta.link-share.image",
         1,
         Size::exact(1200, 630),
         {},
         {},
         m,
         bytes(8000000, m),
         {},
         {box(200, 200)},
         fill,
         jpeg,
         "Open Graph (Meta) Link share image"},
    };
    // The loop visits rows, not presets, so a preset added without a row would go unnoticed but
    // for this check. It is fatal because the table is then out of step with the catalogue.
    ASSERT_EQ(rows.size(), PresetRegistry::builtIn().presets.size());
    for (const Row& row : rows) {
        // Built as "id@version", for example "etsy.listing.photo@2". A resolved preset carries
        // this text both as its id and as its preset, which keeps two versions of one preset
        // apart.
        const std::string identity = std::string(row.id) + "@" + std::to_string(row.version);
        SCOPED_TRACE(identity);
        const ResolvedDestination resolved = resolve(DestinationReference::preset(row.id, row.version));
        EXPECT_EQ(resolved.id, identity);
        EXPECT_EQ(resolved.preset, identity);
        EXPECT_EQ(resolved.name, row.name);
        EXPECT_EQ(resolved.size, row.size);
        EXPECT_EQ(resolved.aspect, row.aspect);
        EXPECT_EQ(resolved.allowedFormats, row.allowed);
        EXPECT_EQ(resolved.allowedLevel, row.allowedLevel);
        EXPECT_EQ(resolved.maxBytes, row.maxBytes);
        EXPECT_EQ(resolved.opaque, row.opaque);
        EXPECT_EQ(resolved.minimums, row.minimums);
        EXPECT_EQ(resolved.defaultFit, row.fit);
        EXPECT_EQ(resolved.defaultFormat, row.format);
    }
}

TEST(ResolvedDestination, ResolutionRules)
{
    using R = PresetConstraint::Requirement;
    // Builds a registry with a single preset, so a result can only come from the constraints
    // passed in. The defaults are left empty, and the "Site" and "Slot" texts return later as the
    // resolved name.
    const auto registryOf = [](std::vector<PresetConstraint> constraints) {
        return PresetRegistry{
            "t",
            {DestinationPreset{
                "p.q", 3, "Site", "Slot", DestinationPreset::Workflow::web, std::move(constraints), {}, {}, false}}};
    };
    const auto resolvedOf = [&](std::vector<PresetConstraint> constraints) {
        return resolve(DestinationReference::preset("p.q", 3), registryOf(std::move(constraints)));
    };
    // Exact dimensions win over a maximum, whichever comes first and even if they are only
    // recommended: 100 by 200 stays, and the limit of 500 does not turn it into a bounded size.
    EXPECT_EQ(resolvedOf({{R::maxDimensions(500, {}), L::mandatory}, {R::dimensions(100, 200), L::mandatory}}).size,
              Size::exact(100, 200));
    EXPECT_EQ(resolvedOf({{R::dimensions(100, 200), L::recommended}, {R::maxDimensions(500, {}), L::mandatory}}).size,
              Size::exact(100, 200));
    // With two sizes the later one is taken, here 300 by 400.
    EXPECT_EQ(resolvedOf({{R::dimensions(100, 200), L::recommended}, {R::dimensions(300, 400), L::mandatory}}).size,
              Size::exact(300, 400));
    // The later ratio replaces the earlier one although it is weaker, so a mandatory 4:5 followed
    // by a recommended 16:9 gives 16:9 at the recommended level. The order of constraints in a
    // preset therefore matters.
    EXPECT_EQ(resolvedOf({{R::aspectRatio(4, 5), L::mandatory}, {R::aspectRatio(16, 9), L::recommended}}).aspect,
              (ResolvedDestination::Aspect{16, 9, L::recommended}));

    // Guidance is advice and must not reach the resolved settings. One constraint of six kinds is
    // given at that level, and the result has to look like that of a preset with none: original
    // size, no limits, and the allowed level back at mandatory.
    const ResolvedDestination guidanceOnly = resolvedOf({{R::dimensions(1, 2), L::guidance},
                                                         {R::maxBytes(5), L::guidance},
                                                         {R::opaque(), L::guidance},
                                                         {R::allowedFormats({png}), L::guidance},
                                                         {R::minLongestSide(3), L::guidance},
                                                         {R::aspectRatio(1, 1), L::guidance}});
    EXPECT_EQ(guidanceOnly.size, Size::original());
    EXPECT_FALSE(guidanceOnly.allowedFormats);
    EXPECT_EQ(guidanceOnly.allowedLevel, L::mandatory);
    EXPECT_FALSE(guidanceOnly.maxBytes || guidanceOnly.opaque || guidanceOnly.aspect);
    EXPECT_TRUE(guidanceOnly.minimums.empty());
    EXPECT_EQ(guidanceOnly.name, "Site Slot");
    EXPECT_EQ(guidanceOnly.id, "p.q@3");

    // A custom destination keeps its own id without a version and has no preset. Its one format
    // does double duty: PNG becomes the only allowed format and also the default. The byte limit
    // is taken as mandatory, and the bound of 800 leaves the other side open.
    const ResolvedDestination custom = resolve(
        DestinationReference::custom(CustomDestination{"mine", "My site", Size::bounded(800, {}), png, 250000}));
    EXPECT_EQ(custom.id, "mine");
    EXPECT_EQ(custom.name, "My site");
    EXPECT_FALSE(custom.preset);
    EXPECT_EQ(custom.size, Size::bounded(800, {}));
    EXPECT_EQ(custom.allowedFormats, std::vector<ImageFormat>{png});
    EXPECT_EQ(custom.allowedLevel, L::mandatory);
    EXPECT_EQ(custom.defaultFormat, png);
    EXPECT_FALSE(custom.defaultFit);
    EXPECT_EQ(custom.maxBytes, (ResolvedDestination::ByteLimit{250000, L::mandatory}));
    // Leaving out the format and the byte count sets no restriction at all, so the planner gets
    // unset fields, not an empty list or a limit of zero.
    const ResolvedDestination loose =
        resolve(DestinationReference::custom(CustomDestination{"any", "Any", Size::original(), {}, {}}));
    EXPECT_FALSE(loose.allowedFormats || loose.defaultFormat || loose.maxBytes);

    // The preset id exists but version 9 does not. The planner must report this and not fall back
    // to another version.
    const auto missing = exportPlanner::resolveDestinations(DestinationReference::preset("shopify.product.square", 9),
                                                            PresetRegistry::builtIn());
    ASSERT_TRUE(std::holds_alternative<PlanConflict>(missing));
    // The whole conflict is compared, including its details, where the requested version is
    // carried as the text "9" and not as a number.
    EXPECT_EQ(std::get<PlanConflict>(missing),
              (PlanConflict{PlanConflict::Kind::destinationUnresolved,
                            false,
                            "A destination preset in the configuration does not exist in this registry. It was left "
                            "out.",
                            {{"preset", "shopify.product.square"}, {"version", "9"}}}));

    // Planner limits and the format order are pinned as plain values, so changing one is a
    // deliberate step that has to be repeated here.
    EXPECT_EQ(exportPlanner::outputFormats(), (std::vector<ImageFormat>{jpeg, png, webp}));
    EXPECT_EQ(exportPlanner::maxPixelDimension(), 65535);
    EXPECT_EQ(exportPlanner::batchCropLimit(), 2.5);
}
