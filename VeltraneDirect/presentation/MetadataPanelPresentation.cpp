/*
 * Turns one source's metadata summary and planned outputs into the texts, symbols and colours the
 * panel shows. panelContent is the entry point: it sets the header from the export route, replaces
 * it when every output is blocked, then adds the provenance note, the sentences on other pictures
 * and one row per category. categoryRow settles a row's outcome before its accessible text,
 * because that text is read from the finished row. Nothing is kept between calls, so the result
 * depends on the arguments alone.
 */
#include "VeltraneDirect/presentation/MetadataPanelPresentation.h"

#include <algorithm>
#include <array>

#include "VeltraneDirect/presentation/MetadataPolicyTitle.h"
#include "VeltraneDirect/presentation/ShownFileName.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"

namespace veltrane::direct::metadataPanelPresentation {

namespace {

using Outcome = MetadataPanelContent::Outcome;

// Puts ", " between names but not after the prefix: "Kept: " with A and B gives "Kept: A, B". An
// empty list would give the bare prefix, so callers test the list first.
std::string joined(std::string_view prefix, const std::vector<std::string>& names)
{
    std::string text(prefix);
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0)
            text += ", ";
        text += names[index];
    }
    return text;
}

// The rendering entries when the file's profile goes into no output: the others
// are kept, as always, and the profile is not carried, with why.
Outcome profileLeftOutcome(const MetadataSummary::Category& category, profileWarnings::UnusedProfile why)
{
    // Works from the found names, not the category's kept, removed and notCarried lists, which are
    // not read here. Every found name except the ICC profile's counts as kept.
    Outcome outcome{Outcome::Kind::lines, {}, {}, {}, {}};
    std::vector<std::string> kept;
    for (const std::string& name : category.found)
        if (name != metadataInspector::iccProfileEntryName)
            kept.push_back(name);
    // When the profile is the only entry found, there is no kept line and the warning stands
    // alone.
    if (!kept.empty())
        outcome.lines.push_back({joined(keptPrefix, kept), symbolName::checkmark, colourName::textPrimary});
    // Any reason other than damaged gets the mismatch text, so a new UnusedProfile value would
    // need its own branch here.
    outcome.lines.push_back({std::string(why == profileWarnings::UnusedProfile::damaged ? profileNotCarriedDamaged
                                                                                         : profileNotCarriedMismatched),
                             symbolName::exclamationmarkTriangle, colourName::warning});
    return outcome;
}

// The order of the tests matters. An empty category shows the dash even when profileNotCarried is
// set, and the profile case comes before the fixed "Always kept" text, which would otherwise claim
// that a dropped profile is kept.
Outcome outcomeOf(const MetadataSummary::Category& category,
                  std::optional<profileWarnings::UnusedProfile> profileNotCarried)
{
    if (!category.isPresent())
        return {Outcome::Kind::absent, absentOutcome, colourName::textMuted, {}, {}};
    if (category.category == MetadataCategory::renderingCritical && profileNotCarried)
        return profileLeftOutcome(category, *profileNotCarried);
    // Entries were found but no list names them, so a fixed sentence with a help tip takes the
    // place of the lines.
    if (category.kept.empty() && category.removed.empty() && category.notCarried.empty()) {
        if (category.category == MetadataCategory::renderingCritical)
            return {Outcome::Kind::alwaysKept, alwaysKept, colourName::textSecondary, alwaysKeptHelp, {}};
        return {Outcome::Kind::notManaged, notManaged, colourName::textSecondary, notManagedHelp, {}};
    }
    // At least one list has names by now, so the outcome holds one to three lines, in the order
    // kept, removed, not carried.
    Outcome outcome{Outcome::Kind::lines, {}, {}, {}, {}};
    if (!category.kept.empty())
        outcome.lines.push_back({joined(keptPrefix, category.kept), symbolName::checkmark, colourName::textPrimary});
    if (!category.removed.empty())
        outcome.lines.push_back(
            {joined(removedPrefix, category.removed), symbolName::minusCircle, colourName::textSecondary});
    if (!category.notCarried.empty())
        outcome.lines.push_back(
            {joined(notCarriedPrefix, category.notCarried), symbolName::exclamationmarkTriangle, colourName::warning});
    return outcome;
}

// Title, found text and outcome, as a screen reader reads the row; the dash says nothing.
std::string accessibleTextOf(const MetadataPanelContent::CategoryRow& row)
{
    // Needs row.outcome to be filled in already. A row titled "Location" with two removed names A
    // and B reads "Location, 2 found, Removed: A, B"; an absent one stops after the found text.
    std::string text = row.title + ", " + row.found;
    switch (row.outcome.kind) {
    case Outcome::Kind::absent:
        break;
    case Outcome::Kind::alwaysKept:
    case Outcome::Kind::notManaged:
        text += ", ";
        text += row.outcome.text;
        break;
    case Outcome::Kind::lines:
        for (const MetadataPanelContent::OutcomeLine& line : row.outcome.lines)
            text += ", " + line.text;
        break;
    }
    return text;
}

// What a picture holds, as the sentence names it; the two device categories share one phrase.
std::string_view heldPhrase(MetadataCategory category)
{
    using enum MetadataCategory;
    switch (category) {
    case location:
        return "location";
    case deviceIdentity:
    case deviceModel:
        return "device details";
    case captureSettings:
        return "capture settings";
    case dateTime:
        return "dates and times";
    case authorshipRights:
        return "authorship and rights";
    case descriptive:
        return "descriptions and keywords";
    case editingHistory:
        return "editing history";
    case aiDisclosure:
        return "an AI disclosure";
    case generationParameters:
        return "generation parameters";
    case thumbnail:
        return "an embedded thumbnail";
    case makerNotes:
        return "maker notes";
    case unknown:
        return "other metadata";
    // These two give an empty phrase, which otherPictureSentence takes as nothing worth naming.
    case technical:
    case renderingCritical:
        break;
    }
    return {};
}

std::string pictureSubject(std::int64_t picture)
{
    // The list starts at "second", so the index is the picture number less two: 2 gives "second"
    // and 10 gives "tenth". Number 11, or anything below 2, takes the "Picture 11 of the file"
    // form.
    static constexpr std::array<std::string_view, 9> ordinals{"second",  "third",  "fourth", "fifth", "sixth",
                                                              "seventh", "eighth", "ninth",  "tenth"};
    // The lower bound is tested first, so the subtraction cannot go negative and the cast to an
    // unsigned index cannot wrap.
    if (picture >= 2 && picture - 2 < static_cast<std::int64_t>(ordinals.size()))
        return "A " + std::string(ordinals[static_cast<std::size_t>(picture - 2)]) + " picture in the file";
    return "Picture " + std::to_string(picture) + " of the file";
}

} // namespace

std::string otherPictureSentence(const MetadataSummary::OtherPicture& picture)
{
    std::vector<std::string_view> phrases;
    for (const MetadataCategory category : picture.categories) {
        const std::string_view phrase = heldPhrase(category);
        // The search drops repeats, so a picture with both device categories says "device details"
        // once, at the place of the first.
        if (!phrase.empty() && std::find(phrases.begin(), phrases.end(), phrase) == phrases.end())
            phrases.push_back(phrase);
    }
    if (phrases.empty())
        return {};
    std::string sentence = pictureSubject(picture.picture) + " holds ";
    for (std::size_t index = 0; index < phrases.size(); ++index) {
        // The last phrase is joined with " and " and the earlier ones with a comma: three phrases
        // give "a, b and c", two give "a and b".
        if (index > 0)
            sentence += index + 1 == phrases.size() ? " and " : ", ";
        sentence += phrases[index];
    }
    return sentence + ".";
}

std::optional<MetadataPanelContent> panelContent(const std::optional<MetadataSummary>& summary,
                                                 const QueuedSource* selected, std::span<const PlannedOutput> outputs)
{
    // Past this test both the summary and the selected source can be dereferenced.
    if (!summary || selected == nullptr)
        return std::nullopt;
    MetadataPanelContent content;
    content.fileName = shownFileName::ofPath(selected->url);
    content.header = std::string(headerSentence(summary->metadataOnly));
    // Nothing of the source is exported when the plan blocks every output of it:
    // the header says so in the plan's words, not what the route would do.
    const bool allBlocked =
        !outputs.empty() && std::all_of(outputs.begin(), outputs.end(), [](const PlannedOutput& output) {
            return output.state == OutputState::blocked;
        });
    // all_of is true for an empty range, so the emptiness test above keeps the ordinary header for
    // a source without outputs. It also makes front() valid here.
    if (allBlocked) {
        const auto& issues = outputs.front().issues;
        const auto blocking =
            std::find_if(issues.begin(), issues.end(), [](const PlannedIssue& issue) { return issue.blocking; });
        // Only the first output is consulted: if outputs are blocked for different reasons, the
        // header gives its first blocking issue. If it has none, the route's header stays and
        // symbol, colour and advice remain empty.
        if (blocking != issues.end()) {
            content.header = std::string(notExportedHeader) + std::string(blocking->rule.view());
            content.headerSymbol = symbolName::xmarkOctagon;
            content.headerColour = colourName::error;
            content.advice = std::string(blocking->recovery.view());
        }
    }
    if (summary->provenance) {
        content.provenance = *summary->provenance;
        content.provenanceAccessibleName = std::string(provenancePrefix) + *summary->provenance;
    }
    for (const MetadataSummary::OtherPicture& picture : summary->otherPictures) {
        const std::string sentence = otherPictureSentence(picture);
        if (sentence.empty())
            continue;
        // The space goes in only once there is text before it, so skipped pictures leave no stray
        // gap.
        if (!content.otherPictures.empty())
            content.otherPictures += ' ';
        content.otherPictures += sentence;
    }
    content.policyTitle = policyTitle(summary->policy);
    content.rows.reserve(summary->categories.size());
    // The profile reason goes to every row, but outcomeOf acts on it only for the
    // rendering-critical category.
    for (const MetadataSummary::Category& category : summary->categories)
        content.rows.push_back(categoryRow(category, summary->profileNotCarried));
    // The usual caption says the colour profile is always kept, which would contradict the warning
    // in the row above.
    content.caption = summary->profileNotCarried ? captionProfileNotCarried : caption;
    return content;
}

std::string_view headerSentence(bool metadataOnly) noexcept
{
    return metadataOnly ? metadataOnlyHeader : reencodedHeader;
}

std::string_view policyTitle(MetadataPolicy policy) noexcept { return metadataPolicy::title(policy); }

MetadataPanelContent::CategoryRow categoryRow(const MetadataSummary::Category& category,
                                              std::optional<profileWarnings::UnusedProfile> profileNotCarried)
{
    MetadataPanelContent::CategoryRow row;
    row.category = category.category;
    row.title = category.title;
    if (category.isPresent()) {
        row.found = std::to_string(category.found.size()) + " found";
        row.foundColour = colourName::textPrimary;
    } else {
        row.found = std::string(noneFound);
        row.foundColour = colourName::textMuted;
    }
    // The outcome has to be set before the next call, which reads it.
    row.outcome = outcomeOf(category, profileNotCarried);
    row.accessibleText = accessibleTextOf(row);
    return row;
}

} // namespace veltrane::direct::metadataPanelPresentation
