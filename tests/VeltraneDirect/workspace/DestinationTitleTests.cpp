// Destination titles: preset platform and name, custom names beside their size
// rule, and names that only spell a size giving way to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneDirect/workspace/DestinationTitle.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// Pairs destinations with the exact title expected from destinationTitle. The helper builds custom
// destinations in which only the name and size vary, while presets are looked up by id and number
// in the built-in registry. One test walks the whole table, and a mismatch in one row does not
// stop the rows after it.
DestinationReference custom(std::string name, CustomDestination::Size size)
{
    return DestinationReference::custom(CustomDestination{"custom", std::move(name), size, std::nullopt, std::nullopt});
}

} // namespace

TEST(DestinationTitle, Table)
{
    using Size = CustomDestination::Size;
    struct Case {
        DestinationReference destination;
        std::string title;
    };
    // A name gives way to the size when it holds only number characters, spaces, x or ×. The
    // capital X in "1080X1080" is enough to keep that name, and so are the letters of
    // "Square-1080". Size::original() has no figures to show, so there even "1080x1080" stays as
    // the title. "Up to" is capitalised only where it opens the title.
    const std::vector<Case> cases = {
        {custom("1080x1080", Size::exact(1080, 1080)), "1080 × 1080"},
        {custom("1080X1080", Size::exact(1080, 1080)), "1080X1080 · 1080 × 1080"},
        {custom("1080 × 1080", Size::exact(1080, 1080)), "1080 × 1080"},
        {custom("", Size::exact(400, 400)), "400 × 400"},
        {custom("", Size::bounded(2400, std::nullopt)), "Up to 2400 wide"},
        {custom("2400", Size::bounded(2400, std::nullopt)), "Up to 2400 wide"},
        // Unicode's number characters: Arabic-Indic digits, a vulgar fraction, a Roman numeral.
        {custom("١٠٨٠x١٠٨٠", Size::exact(1080, 1080)), "1080 × 1080"},
        {custom("½ Ⅻ", Size::bounded(std::nullopt, 600)), "Up to 600 high"},
        {custom("Hero", Size::bounded(2400, std::nullopt)), "Hero · up to 2400 wide"},
        {custom("Banner", Size::bounded(std::nullopt, 600)), "Banner · up to 600 high"},
        {custom("Box", Size::bounded(800, 600)), "Box · up to 800 × 600"},
        {custom("Any", Size::bounded(std::nullopt, std::nullopt)), "Any · up to any × any"},
        {custom("", Size::bounded(std::nullopt, std::nullopt)), "Up to any × any"},
        {custom("Thumbnail", Size::exact(400, 400)), "Thumbnail · 400 × 400"},
        {custom("Square-1080", Size::exact(1080, 1080)), "Square-1080 · 1080 × 1080"},
        {custom("Original size", Size::original()), "Original size"},
        {custom("1080x1080", Size::original()), "1080x1080"},
        {DestinationReference::preset("meta.link-share.image", 1), "Open Graph (Meta) · Link share image"},
        {DestinationReference::preset("meta.link-share.image", 99), "meta.link-share.image (not available)"},
        {DestinationReference::preset("unknown.preset", 1), "unknown.preset (not available)"},
    };
    // The expected title labels a failure, since several rows share the same name.
    for (const Case& c : cases)
        EXPECT_EQ(destinationTitle(c.destination, PresetRegistry::builtIn()), c.title) << c.title;
}
