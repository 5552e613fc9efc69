#include "VeltraneDirect/presentation/ExportSheetPresentation.h"

#include <algorithm>
#include <variant>

#include "VeltraneDirect/presentation/ByteCountText.h"

namespace veltrane::direct {

namespace exportSheetPresentation {

std::string_view title(Phase phase)
{
    return phase == Phase::finished ? exportSheetText::finishedTitle : exportSheetText::title;
}

FolderRow folderRow(const std::optional<std::filesystem::path>& exportFolder, Phase phase)
{
    FolderRow row;
    row.canChoose = phase != Phase::running;
    if (!exportFolder) {
        row.path = std::string(exportSheetText::noFolder);
        return row;
    }
    row.path = exportFolder->string();
    row.tooltip = row.path;
    return row;
}

std::optional<FolderNotice> folderNotice(const std::optional<std::string>& refusal,
                                         const std::optional<std::filesystem::path>& exportFolder,
                                         const DefaultFolderState& defaultFolder)
{
    if (refusal)
        return FolderNotice{*refusal, exportSheetSymbol::refusedVolume, colourName::warning};
    if (const auto* unavailable = std::get_if<DefaultFolderState::Unavailable>(&defaultFolder.value);
        unavailable && !exportFolder)
        return FolderNotice{unavailable->message, exportSheetSymbol::unavailableDefault, colourName::warning};
    if (const auto* available = std::get_if<DefaultFolderState::Available>(&defaultFolder.value);
        available && available->movedFrom && exportFolder && *exportFolder == available->url)
        return FolderNotice{std::string(exportSheetText::movedPrefix) + *available->movedFrom +
                                std::string(exportSheetText::movedSuffix),
                            exportSheetSymbol::movedDefault, colourName::textSecondary};
    return std::nullopt;
}

ExportButton exportButton(const std::optional<std::filesystem::path>& exportFolder,
                          const ExportAvailability& availability, std::int64_t exportable)
{
    ExportButton button;
    button.title = std::string(exportSheetText::title) + " " + std::to_string(exportable);
    button.enabled = exportFolder.has_value() && availability.isAvailable();
    if (!exportFolder)
        button.tooltip = std::string(exportSheetText::chooseFolderFirst);
    else if (!availability.isAvailable())
        button.tooltip = availability.reason().value_or("");
    else
        button.tooltip = std::string(exportSheetText::exportTooltip);
    return button;
}

ProgressView progressView(const ExportProgress& progress)
{
    return ProgressView{progress.completed, std::max<std::int64_t>(progress.total, 1),
                        "Exporting " + std::to_string(progress.completed) + " of " + std::to_string(progress.total)};
}

std::vector<SheetButton> buttons(Phase phase, const ExportReport* report, bool hasExportFolder)
{
    switch (phase) {
    case Phase::idle:
        return {SheetButton::cancel, SheetButton::exportOutputs};
    case Phase::running:
        return {SheetButton::cancelRun};
    case Phase::finished:
        break;
    }
    std::vector<SheetButton> finished;
    if (report && report->totals.failed >= 1)
        finished.push_back(SheetButton::retryFailed);
    if (hasExportFolder)
        finished.push_back(SheetButton::showInFileManager);
    finished.push_back(SheetButton::done);
    return finished;
}

std::string_view buttonTitle(SheetButton button)
{
    switch (button) {
    case SheetButton::cancel:
    case SheetButton::cancelRun:
        return exportSheetText::cancel;
    case SheetButton::exportOutputs:
        return exportSheetText::title;
    case SheetButton::retryFailed:
        return exportSheetText::retryFailed;
    case SheetButton::showInFileManager:
        return exportSheetText::showInFileManager;
    case SheetButton::done:
        return exportSheetText::done;
    }
    return exportSheetText::done;
}

} // namespace exportSheetPresentation

ResultSummaryContent ResultSummaryContent::of(const ExportReport& report)
{
    std::string sentence = sentenceOf(report.totals);
    // Where the files went when the export folder moved, or why the rest were not written.
    if (const std::optional<std::string> notice = report.folderNotice())
        sentence += " " + *notice;
    return ResultSummaryContent{std::move(sentence), rowsOf(report.totals), failureLines(report, listedFailures)};
}

std::string ResultSummaryContent::sentenceOf(const ExportReport::Totals& totals)
{
    if (totals.failed != 0 || totals.cancelled != 0)
        return std::to_string(totals.exported) + " exported, " + std::to_string(totals.failed) + " failed, " +
               std::to_string(totals.cancelled) + " cancelled.";
    return std::to_string(totals.exported) + " output(s) exported and verified.";
}

std::vector<ResultSummaryContent::Row> ResultSummaryContent::rowsOf(const ExportReport::Totals& totals)
{
    std::vector<Row> rows{{"Exported", std::to_string(totals.exported)}, {"Failed", std::to_string(totals.failed)}};
    if (totals.cancelled >= 1)
        rows.push_back({"Cancelled", std::to_string(totals.cancelled)});
    rows.push_back({"Blocked or skipped", std::to_string(totals.blocked + totals.skipped)});
    rows.push_back({"Written", byteCountText(totals.exportedBytes)});
    return rows;
}

std::vector<ResultSummaryContent::FailureLine> ResultSummaryContent::failureLines(const ExportReport& report,
                                                                                  std::size_t limit)
{
    std::vector<FailureLine> lines;
    // The totals say how many there are: a report of a hundred thousand entries
    // with none failed is not walked for them on the GUI thread.
    const std::size_t wanted = std::min(limit, static_cast<std::size_t>(std::max<std::int64_t>(report.totals.failed, 0)));
    const ExportReportEntries& entries = report.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (lines.size() >= wanted)
            break;
        if (entries.state(i) != OutputState::failed)
            continue;
        const ConversionResult* result = entries.result(i);
        const bool explained = result && result->error && !result->error->message().empty();
        lines.push_back({std::string(entries.outputID(i)),
                         std::string(entries.relativePath(i)) + ": " +
                             (explained ? result->error->message() : std::string(exportSheetText::failed))});
    }
    return lines;
}

} // namespace veltrane::direct
