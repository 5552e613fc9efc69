/*
 * Turns analysis results, workspace state and preflight findings into plain values for display,
 * keeping no state between calls. For the review sheet, reviewState reduces availability, failure
 * and review to one state; statusArea and buttonRow then take that state together with the inputs
 * it came from and rely on the two agreeing. For the inspector, RemovalSectionContent::of gathers
 * the statuses of the model's sources and has isolationCounts and removalToggle work out the
 * parts. The conflict and exception rows are mapped one to one from their inputs, with blocking
 * choosing symbol and colour.
 */
#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"

#include <algorithm>
#include <array>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/IssueShortTitle.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct::backgroundRemovalPresentation {

namespace {

// allPreviews hands out a view of this array and previewFromRaw searches it, so a new mode has to
// be added here as well as to the switches. Its static storage keeps the returned span valid.
constexpr std::array<Preview, 6> previews{Preview::original, Preview::mask,  Preview::transparent,
                                          Preview::white,    Preview::black, Preview::custom};

std::string percentText(double fraction, int decimals, const QLocale& locale)
{
    // Takes a fraction, not a percentage: 0.0312 with one decimal becomes 3.12, is rounded to
    // "3.1" and gets the locale's percent sign.
    return (locale.toString(fraction * 100.0, 'f', decimals) + locale.percent()).toStdString();
}

} // namespace

std::string_view rawValue(Preview preview)
{
    switch (preview) {
    case Preview::original:
        return "Original";
    case Preview::mask:
        return "Mask";
    case Preview::transparent:
        return "Transparent";
    case Preview::white:
        return "On white";
    case Preview::black:
        return "On black";
    case Preview::custom:
        return "On colour";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new mode is not handled.
    return "Transparent";
}

std::optional<Preview> previewFromRaw(std::string_view text)
{
    // Comparing against rawValue, instead of keeping a second table of texts, means that each
    // mode's text parses back to that same mode.
    for (Preview preview : previews)
        if (rawValue(preview) == text)
            return preview;
    return std::nullopt;
}

std::span<const Preview> allPreviews() { return previews; }

IsolationPreviewSource::Mode previewMode(Preview preview, const RGBColour& custom)
{
    switch (preview) {
    case Preview::original:
        return IsolationPreviewSource::Mode::original();
    case Preview::mask:
        return IsolationPreviewSource::Mode::maskOverlay();
    case Preview::transparent:
        return IsolationPreviewSource::Mode::transparent();
    case Preview::white:
        return IsolationPreviewSource::Mode::solid(RGBColour::white());
    case Preview::black:
        return IsolationPreviewSource::Mode::solid(RGBColour::black());
    case Preview::custom:
        return IsolationPreviewSource::Mode::solid(custom);
    }
    // The same choice as rawValue's last return: a value outside the enumerators is treated as
    // transparent in both.
    return IsolationPreviewSource::Mode::transparent();
}

std::string previewAccessibleName(Preview preview)
{
    return std::string(rawValue(preview)) + std::string(previewAccessibleSuffix);
}

std::string_view rawValue(ReviewState state)
{
    switch (state) {
    case ReviewState::unavailable:
        return "unavailable";
    case ReviewState::failed:
        return "failed";
    case ReviewState::analysing:
        return "analysing";
    case ReviewState::refused:
        return "refused";
    case ReviewState::reviewable:
        return "reviewable";
    }
    return "analysing";
}

ReviewState reviewState(bool analysisAvailable, const std::optional<std::string>& failure,
                        const std::optional<SubjectReview>& review)
{
    // The order of these checks is the precedence. A failure hides a review that is also present,
    // and unavailable analysis hides both, so a caller that starts a new analysis must clear the
    // old failure to get analysing or a result.
    if (!analysisAvailable)
        return ReviewState::unavailable;
    if (failure)
        return ReviewState::failed;
    if (!review)
        return ReviewState::analysing;
    // A review alone is not enough for reviewable; its outcome must also offer the cut-out.
    return review->assessment.outcome.isOffered() ? ReviewState::reviewable : ReviewState::refused;
}

std::string title(const std::vector<QueuedSource>& sources, std::string_view sourceID)
{
    std::string text(titlePrefix);
    const auto source =
        std::find_if(sources.begin(), sources.end(), [&](const QueuedSource& each) { return each.id == sourceID; });
    // The prefix already ends in its separator and a space, so the name is appended directly.
    if (source != sources.end())
        text += shownFileName::ofPath(source->url);
    return text;
}

std::string_view failureText(const EngineError& error)
{
    return error.category() == EngineError::Category::cancelled ? analysisCancelled : analysisFailed;
}

std::string acceptFailureText(const EngineError& error)
{
    return error.message().empty() ? std::string(tryAgain) : error.message();
}

std::string statisticsLine(const SubjectAnalysis::MaskStatistics& statistics, const QLocale& locale)
{
    return "Subject covers " + percentText(statistics.coverage, 0, locale) + " of the frame; " +
           percentText(statistics.softFraction, 1, locale) +
           " of pixels are partly covered. These describe the mask's shape; they are not a measure of its "
           "accuracy.";
}

// Precondition: state is what reviewState gives for this same failure and review. The refused and
// reviewable cases dereference review, and refused also dereferences the refusal, without testing
// them first.
StatusArea statusArea(ReviewState state, const SubjectAnalysisAvailability& availability,
                      const std::optional<std::string>& failure, const std::optional<SubjectReview>& review,
                      const QLocale& locale)
{
    StatusArea area;
    area.state = state;
    switch (state) {
    case ReviewState::unavailable:
        // The suffix starts with a space and is added to the service's explanation and to the
        // fallback alike, so either one reads on into the advice to keep the original.
        area.lines.push_back({infoCircle,
                              availability.explanation.value_or(std::string(unavailableFallback)) +
                                  std::string(unavailableSuffix),
                              colourName::textSecondary});
        break;
    case ReviewState::failed:
        area.lines.push_back({symbolName::exclamationmarkTriangle, failure.value_or(std::string(analysisFailed)),
                              colourName::warning});
        break;
    case ReviewState::analysing:
        area.lines.push_back({{}, std::string(analysingText), colourName::textSecondary});
        break;
    case ReviewState::refused:
        area.lines.push_back(
            {symbolName::xmarkOctagon, std::string(message(*review->assessment.outcome.refusal())), colourName::error});
        area.lines.push_back({{}, std::string(refusedExplanation), colourName::textSecondary});
        break;
    case ReviewState::reviewable:
        if (review->assessment.statistics)
            area.statistics = statisticsLine(*review->assessment.statistics, locale);
        for (IsolationWarning warning : review->assessment.warnings)
            area.warnings.push_back(
                {symbolName::exclamationmarkTriangle, std::string(message(warning)), colourName::warning});
        break;
    }
    return area;
}

ButtonRow buttonRow(ReviewState state, const std::optional<SubjectReview>& review,
                    WorkspaceModel::IsolationStatus status)
{
    ButtonRow row;
    // Depends on the isolation status alone, so it is set before the switch and holds in every
    // state, even while a new analysis runs.
    row.showsRestoreOriginal = status == WorkspaceModel::IsolationStatus::approved;
    switch (state) {
    case ReviewState::unavailable:
        row.cancelTitle = cancelAnalysisTitle;
        // Keeping the original needs no mask, so it stays possible when analysis cannot run.
        row.keepOriginalEnabled = true;
        break;
    case ReviewState::failed:
        // Keep Original and Accept stay at their default of false here, as they do while
        // analysing.
        row.cancelTitle = cancelTitle;
        break;
    case ReviewState::analysing:
        row.cancelTitle = cancelAnalysisTitle;
        break;
    case ReviewState::refused:
        row.cancelTitle = cancelTitle;
        row.keepOriginalEnabled = true;
        break;
    case ReviewState::reviewable:
        row.cancelTitle = cancelTitle;
        row.keepOriginalEnabled = true;
        // Offered and having a mask are separate facts, so reviewable alone does not enable
        // Accept.
        row.acceptEnabled = review && review->assessment.mask.has_value();
        // acceptEnabled is tested first because it proves that review holds a value. With a mask
        // that needs comparison, Accept can be clicked but is not the default button.
        row.acceptIsDefault = row.acceptEnabled && !review->assessment.needsComparison();
        break;
    }
    return row;
}

IsolationCounts isolationCounts(std::span<const WorkspaceModel::IsolationStatus> statuses)
{
    using Status = WorkspaceModel::IsolationStatus;
    IsolationCounts counts;
    for (Status status : statuses) {
        switch (status) {
        case Status::approved:
            ++counts.approved;
            break;
        case Status::original:
            ++counts.originalKept;
            break;
        // A stale decision has to be looked at again, so it shares this count. The statuses
        // approved, stale, needsReview and notNeeded together give 1 approved, 0 kept and 2 to
        // review; the sum can thus be smaller than the number of sources.
        case Status::needsReview:
        case Status::stale:
            ++counts.needsReview;
            break;
        case Status::notNeeded:
            break;
        }
    }
    return counts;
}

// With analysis unavailable, a toggle that is on gives {true, true} and one that is off gives
// {false, false}.
RemovalToggle removalToggle(bool analysisAvailable, bool on) { return {on, analysisAvailable || on}; }

RemovalSectionContent RemovalSectionContent::of(const WorkspaceModel& model,
                                                const SubjectAnalysisAvailability& availability)
{
    RemovalSectionContent content;
    const bool on = model.configuration().backgroundRemoval == true;
    content.toggle = removalToggle(availability.isAvailable, on);
    content.explanation = availability.explanation;
    content.showsCounts = on;
    // While removal is off no status is queried: the counts stay zero and the review button stays
    // disabled, even with a source selected.
    if (on) {
        std::vector<WorkspaceModel::IsolationStatus> statuses;
        statuses.reserve(model.sources().size());
        for (const QueuedSource& source : model.sources())
            statuses.push_back(model.isolationStatus(source.id));
        content.counts = isolationCounts(statuses);
        content.reviewEnabled = model.selectedSource() != nullptr;
    }
    return content;
}

std::string ExceptionRow::accessibleText() const { return title + ", " + relativePath + ", " + recovery; }

std::vector<ConflictRow> conflictRows(std::span<const PlanConflict> conflicts)
{
    std::vector<ConflictRow> rows;
    rows.reserve(conflicts.size());
    // Conflicts are listed without a limit, unlike the exceptions below. One that does not block
    // is shown as neutral information, where such an exception is shown as a warning.
    for (const PlanConflict& conflict : conflicts)
        rows.push_back({conflict.message, conflict.blocking ? symbolName::xmarkOctagon : infoCircle,
                        conflict.blocking ? colourName::error : colourName::textSecondary});
    return rows;
}

std::vector<ExceptionRow> exceptionRows(std::span<const PreflightReport::Exception> exceptions, std::size_t limit)
{
    std::vector<ExceptionRow> rows;
    // span::first requires a count no larger than the span, so the limit is capped: 80 exceptions
    // with a limit of 50 give 50 rows, and 3 give 3.
    const std::size_t count = std::min(limit, exceptions.size());
    rows.reserve(count);
    for (const PreflightReport::Exception& exception : exceptions.first(count))
        rows.push_back({std::string(issueShortTitle(exception.code)),
                        exception.blocking ? symbolName::xmarkOctagon : symbolName::exclamationmarkTriangle,
                        exception.blocking ? colourName::error : colourName::warning, exception.relativePath.str(),
                        exception.recovery.str()});
    return rows;
}

} // namespace veltrane::direct::backgroundRemovalPresentation
