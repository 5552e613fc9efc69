#pragma once
// What the metadata panel shows for the selected source's metadata summary:
// the file's name, whether the image is re-encoded or copied, the content
// credentials note, and one row per category with how many names the file
// holds and what the policy does with them. Names and categories only, never
// values; the names stay exactly as the summary holds them, in its order.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/reports/MetadataSummary.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/PlaceholderContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"

namespace veltrane::direct {

struct MetadataPanelContent {
    // One line of a category's outcome: "Kept: …", "Removed: …" or "Kept by the policy but not writable: …".
    struct OutcomeLine {
        std::string text;
        std::string_view symbol; // a symbolName
        std::string_view colour; // a colourName

        friend bool operator==(const OutcomeLine&, const OutcomeLine&) = default;
    };

    // What the policy column says for one category.
    struct Outcome {
        enum class Kind {
            // The file holds nothing of the category: a dash.
            absent,
            // Colour profile and orientation, which every output keeps.
            alwaysKept,
            // Found, but no policy decides about it: structural fields.
            notManaged,
            // The kept, removed and unwritable names, each list only when not empty.
            lines,
        };

        Kind kind = Kind::absent;
        // The dash or the fixed sentence; empty for lines.
        std::string_view text;
        std::string_view colour; // a colourName; unused for lines
        // The help tip; empty for none.
        std::string_view help;
        std::vector<OutcomeLine> lines;

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    struct CategoryRow {
        MetadataCategory category = MetadataCategory::unknown;
        std::string title;
        // "3 found", or "None found".
        std::string found;
        std::string_view foundColour; // a colourName
        Outcome outcome;
        // The row's cells as one sentence for accessibility.
        std::string accessibleText;

        friend bool operator==(const CategoryRow&, const CategoryRow&) = default;
    };

    // The last path component of the source's file.
    std::string fileName;
    // Copied with only its metadata changed, or encoded again; or, when the plan
    // blocks every output of the source, that this workflow does not export it and why.
    std::string header;
    // A blocked source's header is a refusal: its symbol and colour. Empty otherwise.
    std::string_view headerSymbol;
    std::string_view headerColour; // a colourName
    // What the user can do about a blocked source, the plan's own recovery; empty otherwise.
    std::string advice;
    // The content-credentials statement; none when the file carries no signed manifest.
    std::optional<std::string> provenance;
    // "Content credentials: " and the statement; empty without one.
    std::string provenanceAccessibleName;
    // One sentence for each other picture of a multi-picture file that holds
    // metadata, naming what it holds; empty for a file of one picture.
    std::string otherPictures;
    // The grid's third column heading: the policy's title.
    std::string_view policyTitle;
    std::vector<CategoryRow> rows;
    // The sentence under the grid.
    std::string_view caption;

    friend bool operator==(const MetadataPanelContent&, const MetadataPanelContent&) = default;
};

namespace metadataPanelPresentation {

inline constexpr PlaceholderContent empty{"Select an image", symbolName::tag,
                                          "Choose a source to see what the metadata policy keeps and removes."};

inline constexpr std::string_view metadataOnlyHeader =
    "Metadata-only: the image data is copied byte for byte and only metadata changes.";
inline constexpr std::string_view reencodedHeader = "Re-encoded: the image is encoded again with this policy.";
// Before the plan's own sentence when it blocks every output of the source.
inline constexpr std::string_view notExportedHeader = "Not exported by this workflow. ";
inline constexpr std::string_view provenancePrefix = "Content credentials: ";
inline constexpr std::string_view categoryHeading = "Category";
inline constexpr std::string_view foundHeading = "In this file";
inline constexpr std::string_view caption =
    "Only names and categories are shown here, never values. Colour profile and orientation are always kept; AI "
    "disclosure is kept by every policy; embedded thumbnails are never kept.";
// The caption for a file whose colour profile no output carries.
inline constexpr std::string_view captionProfileNotCarried =
    "Only names and categories are shown here, never values. Orientation is always kept, and a colour profile that "
    "fits the image; AI disclosure is kept by every policy; embedded thumbnails are never kept.";

inline constexpr std::string_view noneFound = "None found";
inline constexpr std::string_view absentOutcome = "—";
inline constexpr std::string_view alwaysKept = "Always kept";
inline constexpr std::string_view alwaysKeptHelp =
    "Colour profile and orientation are needed to show the image correctly.";
inline constexpr std::string_view notManaged = "Not managed by the policy";
inline constexpr std::string_view notManagedHelp = "Structural fields written by the format itself.";
inline constexpr std::string_view keptPrefix = "Kept: ";
inline constexpr std::string_view removedPrefix = "Removed: ";
inline constexpr std::string_view notCarriedPrefix = "Kept by the policy but not writable: ";
// The colour profile no output carries, whatever the policy: the colours are read without it.
inline constexpr std::string_view profileNotCarriedDamaged = "Not carried: ICC profile, which is damaged";
inline constexpr std::string_view profileNotCarriedMismatched =
    "Not carried: ICC profile, which does not match the image's colours";

// The summary's layout when there is a summary and exactly one selected
// source; none means the empty view. outputs are the plan's outputs of that
// source, whose blocking issue the header follows.
inline constexpr std::array panelContentRead{WorkspaceField::sources, WorkspaceField::selection,
                                             WorkspaceField::metadataSummary, WorkspaceField::metadataSummarySource,
                                             WorkspaceField::plan};
std::optional<MetadataPanelContent> panelContent(const std::optional<MetadataSummary>& summary,
                                                 const QueuedSource* selected,
                                                 std::span<const PlannedOutput> outputs = {});

// "A second picture in the file holds location and device details."; empty
// when the picture holds nothing but technical and rendering entries.
std::string otherPictureSentence(const MetadataSummary::OtherPicture& picture);

// The sentence under the name: copied with only its metadata changed, or encoded again.
std::string_view headerSentence(bool metadataOnly) noexcept;
// "Clean", "Privacy", "Professional", "Preserve".
std::string_view policyTitle(MetadataPolicy policy) noexcept;
// profileNotCarried says why the file's colour profile goes into no output;
// it changes only the Colour profile and orientation row.
MetadataPanelContent::CategoryRow
categoryRow(const MetadataSummary::Category& category,
            std::optional<profileWarnings::UnusedProfile> profileNotCarried = std::nullopt);

} // namespace metadataPanelPresentation

} // namespace veltrane::direct
