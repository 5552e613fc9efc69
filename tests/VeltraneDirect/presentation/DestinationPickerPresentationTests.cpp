// The destination picker's lists, ticks, custom sizes and row texts, over the
// built-in catalogue and small registries made here.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/presentation/DestinationPickerPresentation.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::destinationPicker;

namespace {

using L = PresetConstraint::Level;
using R = PresetConstraint::Requirement;
using W = ProductionRecipe::Workflow;

// Returned by reference on purpose of lifetime: builtInPreset hands out references into its
// presets, and the tests keep pointers to them across calls, so a copy made here would leave those
// dangling.
const PresetRegistry& catalogue() { return PresetRegistry::builtIn(); }

// Starts from the optimise defaults and replaces only the destinations, so two configurations
// built here differ in nothing else and can be compared whole, as the unticking test does with its
// start value.
ExportConfiguration configurationWith(std::vector<DestinationReference> destinations)
{
    ExportConfiguration configuration = defaultConfiguration(W::optimise);
    configuration.destinations = std::move(destinations);
    return configuration;
}

// Keeps the order of the sections, so comparing the result checks their order as well as which
// platforms are present.
std::vector<std::string> platformsOf(const std::vector<Section>& listed)
{
    std::vector<std::string> platforms;
    for (const Section& section : listed)
        platforms.push_back(section.platform);
    return platforms;
}

// Joins platform and name with one space, giving for example "Instagram Post, square". The version
// is not part of the text, so a test that cares about versions must use different names per
// version or look at the preset itself.
std::vector<std::string> namesOf(const std::vector<const DestinationPreset*>& presets)
{
    std::vector<std::string> names;
    for (const DestinationPreset* preset : presets)
        names.push_back(preset->platform + " " + preset->name);
    return names;
}

// Leaves constraints and provenance at their defaults, so tests of row texts fill them in
// afterwards. The workflow defaults to social, which is why the tests with small registries list
// them under W::social.
DestinationPreset madePreset(std::string id, std::int64_t version, std::string platform, std::string name,
                             DestinationPreset::Workflow workflow = DestinationPreset::Workflow::social,
                             bool retired = false)
{
    DestinationPreset preset;
    preset.id = std::move(id);
    preset.version = version;
    preset.platform = std::move(platform);
    preset.name = std::move(name);
    preset.workflow = workflow;
    preset.retired = retired;
    return preset;
}

// Asks for the newest version of the id first and then scans for the entry with both id and
// version, because the catalogue can hold an id more than once: "etsy.listing.photo" gives version
// 2, not version 1. The result refers into the catalogue and is not a copy.
const DestinationPreset& builtInPreset(std::string_view id)
{
    const std::int64_t version = *catalogue().latestVersion(id);
    for (const DestinationPreset& preset : catalogue().presets)
        if (preset.id == id && preset.version == version)
            return preset;
    throw std::logic_error("no such preset");
}

} // namespace

TEST(DestinationPickerLists, SectionsFollowTheWorkflowInCodePointOrder)
{
    // Code point order puts capitals before small letters, so "eBay" comes last, after "X". A
    // case-insensitive sort would move it between "Amazon" and "Etsy" and fail here.
    const std::vector<std::string> everyPlatform = {"Amazon",    "Etsy",     "Facebook", "Instagram", "LinkedIn",
                                                    "Open Graph (Meta)", "Shopify", "X",      "eBay"};
    // Social, ecommerce and web split the nine platforms into groups of four, four and one, while
    // optimise, convert and metadata do not filter by kind and show all nine.
    const std::map<W, std::vector<std::string>> expected = {
        {W::optimise, everyPlatform},
        {W::social, {"Facebook", "Instagram", "LinkedIn", "X"}},
        {W::ecommerce, {"Amazon", "Etsy", "Shopify", "eBay"}},
        {W::web, {"Open Graph (Meta)"}},
        {W::convert, everyPlatform},
        {W::metadata, everyPlatform},
    };
    for (const auto& [workflow, platforms] : expected) {
        const std::vector<Section> listed = sections(catalogue(), workflow, "");
        EXPECT_EQ(platformsOf(listed), platforms) << rawValue(workflow);
        for (const Section& section : listed)
            for (const DestinationPreset* preset : section.presets) {
                // A preset must sit under its own platform. The comparison of platform names above
                // would not notice a row filed in the wrong section.
                EXPECT_EQ(preset->platform, section.platform);
                EXPECT_FALSE(preset->retired) << preset->id;
            }
    }

    // Rows keep catalogue order inside their section; Etsy lists its version 2 only.
    const std::vector<Section> ecommerce = sections(catalogue(), W::ecommerce, "");
    // Index 1 is Etsy, since only Amazon sorts before it. The count is asserted, not just
    // expected, because the lines below index into the list.
    ASSERT_EQ(ecommerce[1].presets.size(), 2u);
    EXPECT_EQ(ecommerce[1].presets[0]->id, "etsy.listing.photo");
    EXPECT_EQ(ecommerce[1].presets[0]->version, 2);
    EXPECT_EQ(ecommerce[1].presets[1]->id, "etsy.shop.banner-big");
    EXPECT_EQ(ecommerce[1].presets[1]->version, 2);
    // Nine social rows are three for Instagram, three for Facebook, two for LinkedIn and one for
    // X. Optimise adds five for ecommerce and one for web, which makes 15: the 17 catalogue
    // entries less the two Etsy presets replaced by their version 2.
    EXPECT_EQ(visiblePresets(catalogue(), W::social, "").size(), 9u);
    EXPECT_EQ(visiblePresets(catalogue(), W::optimise, "").size(), 15u);
}

TEST(DestinationPickerLists, SearchIsOneCaseFoldedPieceOfPlatformAndName)
{
    struct Case {
        W workflow;
        std::string search;
        std::vector<std::string> found;
    };
    // The search text is matched against platform, a space and name as one string, so "(meta)
    // link" is found across the join in "Open Graph (Meta) Link share image". Results are not in
    // section order: "listing photo" gives eBay before Etsy, though the Etsy section comes first.
    const std::vector<Case> cases = {
        {W::social,
         "instagram post",
         {"Instagram Post, square", "Instagram Post, portrait 3:4", "Instagram Post, landscape 1.91:1"}},
        {W::social, "INSTAGRAM POST, SQ", {"Instagram Post, square"}},
        // The words are not matched separately.
        {W::social, "instagram square", {}},
        // Untrimmed: a trailing space must be found too.
        {W::social, "square ", {}},
        {W::social, "photo", {"Facebook Page cover photo", "LinkedIn Profile photo"}},
        // The kind filter comes first: an ecommerce preset is not found in Social media.
        {W::social, "etsy", {}},
        {W::ecommerce, "listing photo", {"eBay Listing photo", "Etsy Listing photo"}},
        {W::optimise, "(meta) link", {"Open Graph (Meta) Link share image"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesOf(visiblePresets(catalogue(), c.workflow, c.search)), c.found) << c.search;

    // A single space is in every searched text.
    for (W workflow : ProductionRecipe::allWorkflows())
        EXPECT_EQ(namesOf(visiblePresets(catalogue(), workflow, " ")),
                  namesOf(visiblePresets(catalogue(), workflow, "")))
            << rawValue(workflow);
}

TEST(DestinationPickerLists, AccentsCountAndCaseFoldsFully)
{
    // Full case folding turns "ß" into "ss" in both the preset text and the search, so "STRASSE"
    // finds "Straße". Lowercasing letter by letter would not, as one letter has to become two.
    // Folding leaves accents alone, so "cafe" does not find "Café".
    PresetRegistry registry{"test", {madePreset("cafe", 1, "Café", "Menu"), madePreset("street", 1, "Straße", "Map")}};
    struct Case {
        std::string search;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"CAFÉ", {"Café Menu"}},
        {"cafe", {}},
        {"STRASSE", {"Straße Map"}},
        {"straße m", {"Straße Map"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesOf(visiblePresets(registry, W::social, c.search)), c.found) << c.search;
}

TEST(DestinationPickerLists, OnlyTheNewestActiveVersionOfAnIDIsListed)
{
    // Retired entries must be dropped before the newest version is chosen. For "b" that leaves
    // version 1; choosing version 2 first and then dropping it would make the id vanish. "c" has
    // no active version and is not listed at all.
    PresetRegistry registry{"test",
                            {
                                madePreset("a", 1, "P", "A one"),
                                madePreset("a", 2, "P", "A two"),
                                madePreset("b", 1, "P", "B one"),
                                // A retired newer version hides nothing.
                                madePreset("b", 2, "P", "B two", DestinationPreset::Workflow::social, true),
                                madePreset("c", 1, "P", "C retired", DestinationPreset::Workflow::social, true),
                            }};
    EXPECT_EQ(namesOf(visiblePresets(registry, W::social, "")), (std::vector<std::string>{"P A two", "P B one"}));
}

TEST(DestinationPickerLists, TheNoteOverAnEmptyListSaysWhy)
{
    const PresetRegistry empty{"test", {}};
    EXPECT_TRUE(sections(empty, W::optimise, "").empty());
    // The note depends on two things: whether the registry holds any presets, and how many rows
    // are visible. Zero rows give this text only when the registry itself is empty.
    EXPECT_EQ(emptyNote(empty, 0), noPresetsAvailable);
    EXPECT_EQ(emptyNote(catalogue(), visiblePresets(catalogue(), W::social, "instagram square").size()),
              noPresetMatches);
    // With at least one visible row there is no note, whatever the registry holds.
    EXPECT_EQ(emptyNote(catalogue(), visiblePresets(catalogue(), W::social, "").size()), std::nullopt);
    // A registry of retired presets only still has presets: nothing matches.
    const PresetRegistry retired{"test", {madePreset("a", 1, "P", "A", DestinationPreset::Workflow::social, true)}};
    // The count is zero because the only preset is retired, yet the registry is not empty, so the
    // note is chosen from the unfiltered presets.
    EXPECT_EQ(emptyNote(retired, visiblePresets(retired, W::social, "").size()), noPresetMatches);
}

TEST(DestinationPickerSelection, TicksWriteTheExactVersionAndUntickingRemovesEveryCopy)
{
    const DestinationPreset& square = builtInPreset("instagram.post.square");
    // A reference pins an id together with a version, so a tick compares equal to it only when
    // both agree.
    const DestinationReference squareReference = DestinationReference::preset(square.id, square.version);
    const DestinationReference other = DestinationReference::preset("x.post.image", 1);

    // Ticking appends at the end; ticking again writes nothing.
    const ExportConfiguration start = configurationWith({other});
    EXPECT_FALSE(isSelected(start, square));
    // setSelected leaves its input alone and returns the changed configuration, or nullopt when
    // there is nothing to write. Callers therefore have to check the result before they use it.
    const std::optional<ExportConfiguration> ticked = setSelected(start, square, true);
    ASSERT_TRUE(ticked);
    // The order of destinations is kept data: the new reference goes after the existing one and is
    // not sorted in.
    EXPECT_EQ(ticked->destinations, (std::vector<DestinationReference>{other, squareReference}));
    EXPECT_TRUE(isSelected(*ticked, square));
    EXPECT_EQ(setSelected(*ticked, square, true), std::nullopt);

    // Unticking removes duplicates too and keeps the others in order.
    const ExportConfiguration doubled = configurationWith({squareReference, other, squareReference});
    // Removing only the first match would leave the second copy behind, and the row would still
    // show as ticked after being unticked.
    const std::optional<ExportConfiguration> unticked = setSelected(doubled, square, false);
    ASSERT_TRUE(unticked);
    EXPECT_EQ(unticked->destinations, std::vector<DestinationReference>{other});
    // Unticking what is not there still writes.
    EXPECT_EQ(setSelected(start, square, false), start);
}

TEST(DestinationPickerSelection, AnOlderVersionShowsUntickedAndTickingAddsTheNewestBesideIt)
{
    const DestinationPreset& listing = builtInPreset("etsy.listing.photo");
    // The rest of the test relies on version 2 being the newest. If the catalogue gains a version
    // 3, the test stops here, and the expected references below need to follow.
    ASSERT_EQ(listing.version, 2);
    const DestinationReference older = DestinationReference::preset("etsy.listing.photo", 1);
    const ExportConfiguration start = configurationWith({older});
    // The id matches but the version does not, so the row for version 2 is unticked even though
    // version 1 is among the destinations.
    EXPECT_FALSE(isSelected(start, listing));

    const std::optional<ExportConfiguration> ticked = setSelected(start, listing, true);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(ticked->destinations,
              (std::vector<DestinationReference>{older, DestinationReference::preset("etsy.listing.photo", 2)}));
    // Only the total is set, and it differs from the number of destinations, so the footer text
    // shows which number comes from where: 2 from the configuration, 3 from the plan.
    ExportPlan plan;
    plan.counts.total = 3;
    EXPECT_EQ(footerText(*ticked, plan), "2 selected · 3 planned outputs");
    // Unticking the newest leaves the older reference alone.
    EXPECT_EQ(setSelected(*ticked, listing, false)->destinations, std::vector<DestinationReference>{older});
}

TEST(DestinationPickerSelection, CustomSizesAreAddedOncePerSize)
{
    // Starts from no destinations, so the single entry afterwards can only be the one that was
    // added.
    const std::optional<ExportConfiguration> added = addCustomSize(configurationWith({}), 1080, 1080);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->destinations.size(), 1u);
    const CustomDestination* custom = added->destinations[0].customValue();
    ASSERT_NE(custom, nullptr);
    // The id is spelled with a plain "x" and no spaces, the name with "×" and a space on each
    // side. The last two fields stay unset for a size added this way.
    EXPECT_EQ(*custom, (CustomDestination{"custom-1080x1080", "1080 × 1080", CustomDestination::Size::exact(1080, 1080),
                                          std::nullopt, std::nullopt}));
    // Adding a size that is already there gives nullopt, the same sign for "nothing to write" that
    // setSelected uses.
    EXPECT_EQ(addCustomSize(*added, 1080, 1080), std::nullopt);

    // Width and height are not interchangeable, and digits are never grouped.
    const std::optional<ExportConfiguration> wide = addCustomSize(*added, 1920, 1080);
    ASSERT_TRUE(wide);
    const std::optional<ExportConfiguration> tall = addCustomSize(*wide, 1080, 1920);
    ASSERT_TRUE(tall);
    // 1080 × 1080, 1920 × 1080 and 1080 × 1920 count as three sizes, in the order they were added.
    EXPECT_EQ(tall->destinations.size(), 3u);
    EXPECT_EQ(tall->destinations[2].customValue()->id, "custom-1080x1920");
    EXPECT_EQ(addCustomSize(configurationWith({}), 12000, 1)->destinations[0].customValue()->name, "12000 × 1");

    // Only custom entries are compared; a custom entry of another size is no obstacle.
    const ExportConfiguration withPreset =
        configurationWith({DestinationReference::preset("custom-1080x1080", 1)});
    // The preset's id equals the one the custom size receives, so a duplicate check by id alone
    // would refuse it. Both entries end up in the list.
    EXPECT_EQ(addCustomSize(withPreset, 1080, 1080)->destinations.size(), 2u);

    struct Size {
        std::int64_t width;
        std::int64_t height;
        bool enabled;
    };
    // Both sides must be at least 1. The loop runs each size through addEnabled and addCustomSize,
    // because the two have to agree: a size that is not enabled must also add nothing.
    for (const Size& size : {Size{1, 1, true}, Size{0, 1080, false}, Size{1080, 0, false}, Size{-5, 1080, false}}) {
        EXPECT_EQ(addEnabled(size.width, size.height), size.enabled) << size.width << "x" << size.height;
        EXPECT_EQ(addCustomSize(configurationWith({}), size.width, size.height).has_value(), size.enabled);
    }
}

TEST(PresetRowTexts, ConstraintTexts)
{
    struct Case {
        PresetConstraint constraint;
        std::optional<std::string> text;
    };
    // Mandatory constraints are printed plain, while recommended and guidance both get "
    // (recommended)"; the safe area has one fixed text without that suffix. Exact dimensions give
    // no text because sizeText shows them. A missing side reads "any". Megabytes are decimal, so
    // 4'200'000 bytes are 4.2 MB, and a whole number drops its fraction. Formats keep the order
    // they were given in.
    const std::vector<Case> cases = {
        {{R::dimensions(1080, 1080), L::mandatory}, std::nullopt},
        {{R::maxDimensions(5000, std::nullopt), L::mandatory}, "Up to 5000 × any"},
        {{R::minDimensions(std::nullopt, std::nullopt), L::mandatory}, "At least any × any"},
        {{R::minLongestSide(500), L::mandatory}, "Longest side at least 500"},
        {{R::aspectRatio(4, 5), L::guidance}, "4:5 (recommended)"},
        {{R::maxBytes(4'200'000), L::mandatory}, "At most 4.2 MB"},
        {{R::maxBytes(1'000'000), L::guidance}, "At most 1 MB (recommended)"},
        {{R::allowedFormats({ImageFormat::webp, ImageFormat::jpeg}), L::mandatory}, "WEBP, JPEG"},
        {{R::allowedFormats({ImageFormat::jpeg, ImageFormat::png}), L::recommended}, "JPEG, PNG (recommended)"},
        {{R::allowedFormats({ImageFormat::heic, ImageFormat::tiff}), L::mandatory}, "HEIC, TIFF"},
        {{R::safeArea(EdgeInsets::zero()), L::recommended}, "Safe area shown as guidance"},
        {{R::safeArea(EdgeInsets::zero()), L::guidance}, "Safe area shown as guidance"},
        {{R::sRGB(), L::recommended}, "sRGB (recommended)"},
        {{R::opaque(), L::mandatory}, "No transparency"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constraintText(c.constraint), c.text) << c.text.value_or("(none)");
}

TEST(PresetRowTexts, SizeIsTheFirstExactSizeAndTheSummaryTheRest)
{
    DestinationPreset preset = madePreset("a", 1, "P", "A");
    // Without constraints there is no size, but the summary still falls back to "Size only": the
    // fallback means that no constraint produced a text, not that a size exists.
    EXPECT_EQ(sizeText(preset), std::nullopt);
    EXPECT_EQ(constraintSummary(preset), "Size only");

    // The first exact size wins whatever its level, so the recommended 1080 × 1080 is shown rather
    // than the mandatory 640 × 480. The second one appears nowhere, since the summary leaves out
    // exact dimensions.
    preset.constraints = {{R::dimensions(1080, 1080), L::recommended}, {R::dimensions(640, 480), L::mandatory}};
    EXPECT_EQ(sizeText(preset), "1080 × 1080");
    EXPECT_EQ(constraintSummary(preset), "Size only");

    preset.constraints = {{R::minLongestSide(500), L::mandatory}, {R::sRGB(), L::recommended}};
    // Texts are joined with " · " in the order of the constraints, and each carries its own level
    // suffix.
    EXPECT_EQ(constraintSummary(preset), "Longest side at least 500 · sRGB (recommended)");
}

TEST(PresetRowTexts, ProvenanceLineAndTooltip)
{
    DestinationPreset preset = madePreset("a", 1, "P", "A");
    // Without provenance both the checked line and the tooltip are absent, not empty strings.
    const RowContent bare = rowContent(preset);
    EXPECT_EQ(bare.checked, std::nullopt);
    EXPECT_EQ(bare.tooltip, std::nullopt);

    // The title and the date go into the checked line and the address into the tooltip. "Team"
    // shows up in neither.
    preset.provenance = PresetProvenance{"https://example.com/rules", "Rules “2026”", "2026-05-01", "Team", std::nullopt};
    const RowContent withoutNotes = rowContent(preset);
    EXPECT_EQ(withoutNotes.checked, "Checked 2026-05-01 against Rules “2026”");
    // Without notes the tooltip is the address alone, with no line break at its end.
    EXPECT_EQ(withoutNotes.tooltip, "https://example.com/rules");

    preset.provenance->notes = "Read twice.";
    EXPECT_EQ(rowContent(preset).tooltip, "https://example.com/rules\nRead twice.");
}

TEST(PresetRowTexts, EveryBuiltInPreset)
{
    struct Expected {
        std::optional<std::string> size;
        std::string summary;
    };
    using Key = std::pair<std::string, std::int64_t>;
    // The key includes the version because both Etsy ids occur twice, and their version 2 adds "No
    // transparency". Superseded versions are covered too, as rowContent works on any preset,
    // listed or not. Constraints of the same kind are not merged: the Amazon row shows both of its
    // longest side limits.
    const std::map<Key, Expected> expected = {
        {{"x.post.image", 1}, {std::nullopt, "At most 5 MB · JPEG, PNG, WEBP"}},
        {{"instagram.post.square", 1}, {"1080 × 1080", "Size only"}},
        {{"instagram.post.portrait", 1}, {"1080 × 1440", "3:4 (recommended)"}},
        {{"instagram.post.landscape", 1}, {"1080 × 566", "Size only"}},
        {{"facebook.page.cover", 1}, {"851 × 315", "sRGB (recommended) · At most 100 KB (recommended)"}},
        {{"facebook.page.profile", 1}, {"320 × 320", "Size only"}},
        {{"facebook.feed.ad-image", 1},
         {"1440 × 1800", "4:5 (recommended) · JPEG, PNG (recommended) · At most 30 MB"}},
        {{"linkedin.profile.cover", 1}, {"1584 × 396", "JPEG, PNG · At most 8 MB"}},
        {{"linkedin.profile.photo", 1}, {std::nullopt, "Up to 7680 × 4320 · JPEG, PNG · At most 8 MB"}},
        {{"shopify.product.square", 1}, {"2048 × 2048", "Up to 5000 × 5000 · At most 20 MB"}},
        {{"amazon.product.main", 1},
         {std::nullopt, "Up to 10000 × 10000 · Longest side at least 500 · Longest side at least 1000 (recommended) · "
                        "JPEG, PNG · No transparency"}},
        {{"ebay.listing.photo", 1}, {"1600 × 1600", "Longest side at least 500 · At most 12 MB · JPEG, PNG, WEBP"}},
        {{"etsy.listing.photo", 1}, {"2000 × 2000", "At least 635 × 635 · JPEG, PNG · At most 1 MB (recommended)"}},
        {{"etsy.shop.banner-big", 1}, {"1600 × 400", "At least 1200 × 300 · JPEG, PNG"}},
        {{"etsy.listing.photo", 2},
         {"2000 × 2000", "At least 635 × 635 · JPEG, PNG · At most 1 MB (recommended) · No transparency"}},
        {{"etsy.shop.banner-big", 2}, {"1600 × 400", "At least 1200 × 300 · JPEG, PNG · No transparency"}},
        {{"meta.link-share.image", 1}, {"1200 × 630", "At least 200 × 200 · At most 8 MB"}},
    };
    // Together with the lookup in the loop this ties table and catalogue to each other: a preset
    // added to the catalogue fails here until its expected texts are added to the table.
    ASSERT_EQ(catalogue().presets.size(), expected.size());
    for (const DestinationPreset& preset : catalogue().presets) {
        const auto found = expected.find(Key{preset.id, preset.version});
        // Stops before the iterator is used, since found->second must not be read at the end of
        // the map.
        ASSERT_NE(found, expected.end()) << preset.id << " v" << preset.version;
        const RowContent row = rowContent(preset);
        EXPECT_EQ(row.name, preset.name);
        EXPECT_EQ(row.size, found->second.size) << preset.id;
        EXPECT_EQ(row.summary, found->second.summary) << preset.id;
        // Provenance is optional in the type but required of every built-in preset, and the two
        // comparisons below read through it.
        ASSERT_TRUE(preset.provenance);
        EXPECT_EQ(row.checked, "Checked " + preset.provenance->verifiedOn + " against " + preset.provenance->sourceTitle);
        // value() throws when the notes are missing, so each built-in preset must have notes as
        // well, and its tooltip has both parts.
        EXPECT_EQ(row.tooltip, preset.provenance->sourceURL + "\n" + preset.provenance->notes.value());
    }
}
