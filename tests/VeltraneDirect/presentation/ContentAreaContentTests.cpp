// Which branch the content area shows: the first rule that applies, for every
// combination that matters, and the drop zone's colours.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/ContentAreaContent.h"

using namespace veltrane;
using namespace veltrane::direct;

TEST(ContentAreaContent, TheFirstRuleThatAppliesWins)
{
    using W = ProductionRecipe::Workflow;
    using B = ContentBranch;
    struct Case {
        std::string_view name;
        ContentAreaContent::Inputs inputs;
        ContentBranch branch;
    };
    // The rows follow the order of the rules. Without sources the empty state wins over batch and
    // Metadata; with sources, batch wins over Metadata and over a selection; Metadata wins whether
    // or not one image is selected. What remains is decided by the last value: true gives the
    // comparison viewer, false asks for a selection.
    const Case cases[] = {
        {"empty, preview", {false, false, W::optimise, false}, B::emptyState},
        {"empty, batch", {false, true, W::social, false}, B::emptyState},
        {"empty, Metadata", {false, false, W::metadata, false}, B::emptyState},
        {"batch, one selected", {true, true, W::optimise, true}, B::batchOverview},
        {"batch, Metadata", {true, true, W::metadata, false}, B::batchOverview},
        {"Metadata, none selected", {true, false, W::metadata, false}, B::metadataPanel},
        {"Metadata, one selected", {true, false, W::metadata, true}, B::metadataPanel},
        {"none or several selected", {true, false, W::web, false}, B::selectImage},
        {"one selected", {true, false, W::ecommerce, true}, B::comparisonViewer},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentAreaContent::branch(c.inputs), c.branch) << c.name;
    }
}

TEST(ContentAreaContent, DropZoneFollowsTheDrag)
{
    // The first colour name is the fill and the second the border. Without a drag the fill name is
    // empty and the border falls back to the separator colour.
    EXPECT_EQ(ContentAreaContent::dropZone(true), (DropZoneColours{"VTAccentMuted", "VTAccent"}));
    EXPECT_EQ(ContentAreaContent::dropZone(false), (DropZoneColours{{}, "VTSeparator"}));
    EXPECT_EQ(ContentAreaContent::emptyNote, "Originals are never modified. Everything is processed on this computer.");
}
