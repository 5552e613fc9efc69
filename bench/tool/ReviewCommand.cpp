// veltrane-bench review: whether subject analysis is available here, then one
// source reviewed for Background Removal as the workspace reviews it, printed
// as one JSON document; optionally the crop suggestion for a target shape,
// and the approved mask kept in a mask store and fetched back. With --sheet,
// what the review sheet shows of it ({"sheet": {"state", "status",
// "statistics", "warnings", "buttons"}}, from the sheet's own presentation, in
// the process's locale); with --previews DIR, the sheet's six previews written
// there as PNG, "On colour" on RRGGBB (--colour; the light theme's accent, the
// sheet's first colour, unless given).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/subject/SmartCropSuggestion.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneDirect/presentation/BackgroundRemovalPresentation.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// The usage message in runReview and the registration at the end of the file share this text, so a
// new option needs its wording changed in one place.
constexpr std::string_view usageText =
    "FILE [--target WxH] [--approve] [--sheet] [--previews DIR] [--colour RRGGBB]";

namespace sheetPresentation = direct::backgroundRemovalPresentation;

// Takes exactly six hexadecimal digits in either case, with no leading # or sign, and gives an
// empty optional for other text. Because length and digits are checked first, the conversion below
// can neither throw nor overflow: the largest input, FFFFFF, fits easily in an unsigned long.
std::optional<RGBColour> parseColour(const std::string& text)
{
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text, nullptr, 16);
    // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and each is scaled from 0..255
    // to 0..1. For "0A5FC2" the bytes are 10, 95 and 194, giving about 0.039, 0.373 and 0.761.
    return RGBColour{static_cast<double>((value >> 16) & 0xFF) / 255.0, static_cast<double>((value >> 8) & 0xFF) / 255.0,
                     static_cast<double>(value & 0xFF) / 255.0};
}

// What the review sheet shows of a review (none while analysis is unavailable),
// for a source with no decision yet.
Json sheetJson(const SubjectAnalysisAvailability& availability, const std::optional<SubjectReview>& review)
{
    // The state is worked out once and then passed to both the status area and the button row, so
    // the two parts of the JSON describe the same situation.
    const sheetPresentation::ReviewState state =
        sheetPresentation::reviewState(availability.isAvailable, std::nullopt, review);
    const sheetPresentation::StatusArea area =
        sheetPresentation::statusArea(state, availability, std::nullopt, review, QLocale());
    Json status = Json::array();
    for (const sheetPresentation::StatusLine& line : area.lines)
        status.push_back(line.text);
    Json warnings = Json::array();
    for (const sheetPresentation::StatusLine& line : area.warnings)
        warnings.push_back(line.text);
    // needsReview is the isolation status that goes with a source without a decision. It has to
    // agree with the empty optionals passed above, or the buttons would belong to another
    // situation than the status lines.
    const sheetPresentation::ButtonRow row =
        sheetPresentation::buttonRow(state, review, direct::WorkspaceModel::IsolationStatus::needsReview);
    Json buttons = Json::array();
    // The order of these calls is the order in the JSON array. Restore comes first when the row
    // shows it, so the array has four entries then and three otherwise; a reader should look
    // buttons up by title and not by index.
    if (row.showsRestoreOriginal)
        buttons.push_back(Json{{"title", sheetPresentation::restoreOriginalTitle}, {"enabled", true}});
    buttons.push_back(Json{{"title", row.cancelTitle}, {"enabled", true}});
    buttons.push_back(Json{{"title", sheetPresentation::keepOriginalTitle}, {"enabled", row.keepOriginalEnabled}});
    buttons.push_back(Json{{"title", sheetPresentation::acceptTitle}, {"enabled", row.acceptEnabled}});
    Json sheet{{"state", sheetPresentation::rawValue(state)},
               {"status", status},
               {"warnings", warnings},
               {"buttons", buttons}};
    // Without statistics the key is still written, with a null value, so the sheet object has the
    // same five keys in both cases.
    sheet["statistics"] = area.statistics ? Json(*area.statistics) : Json();
    return sheet;
}

// Reads a size such as "1200x800", also with a multiplication sign as the separator. A missing
// separator, a side that does not start with a number, a number too large for 64 bits, or a size
// that isValid turns down gives an empty optional, which runReview reports as a usage error.
std::optional<PixelSize> parseTarget(const std::string& text)
{
    // split is the byte index of the separator and skip its length in bytes. In "1200x800" split
    // is 4, so the width is read from the first four bytes and the height from index 5 on.
    std::size_t split = text.find('x'), skip = 1;
    if (split == std::string::npos) {
        split = text.find("\u00D7");
        // The multiplication sign takes two bytes in UTF-8. Skipping one would leave its second
        // byte in front of the height, and stoll would throw on it.
        skip = 2;
    }
    if (split == std::string::npos)
        return std::nullopt;
    try {
        const PixelSize size{std::stoll(text.substr(0, split)), std::stoll(text.substr(split + skip))};
        return size.isValid() ? std::optional(size) : std::nullopt;
    } catch (const std::exception&) {
        // stoll throws invalid_argument when it finds no number, as for the empty width in "x800",
        // and out_of_range when the value does not fit. Both end here as a plain rejection.
        return std::nullopt;
    }
}

Json countersJson(const SubjectMaskStore::Counters& counters)
{
    return Json{{"lookups", counters.lookups}, {"decodes", counters.decodes}};
}

// Peak resident memory since resetPeakResident ("VmHWM:" of /proc/self/status).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Gives 0 when the status file cannot be read or has no such line, so a zero in the report means
// that nothing was measured.
std::int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label is six characters long, hence substr(6). stoll skips the blanks before the number
    // and stops at the unit, which is kB: "VmHWM:   2048 kB" gives 2048 * 1024 = 2097152 bytes.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Returns 2 for unusable arguments, 1 when a preview file cannot be written, and 0 otherwise,
// which includes the case that analysis is unavailable. Exceptions from the review or the store
// are not caught here and reach the caller.
int runReview(const std::vector<std::string>& arguments)
{
    std::string file;
    std::optional<PixelSize> target;
    bool approve = false;
    bool sheet = false;
    std::optional<std::string> previews;
    RGBColour custom{0x0A / 255.0, 0x5F / 255.0, 0xC2 / 255.0};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An option that takes a value matches only if another argument follows. A trailing
        // "--target" therefore drops through to the last branch and ends in the usage message; the
        // ++i consumes the value so that it is not read as the file.
        if (a == "--target" && i + 1 < arguments.size()) {
            target = parseTarget(arguments[++i]);
            if (!target) {
                std::cerr << "review: --target is WIDTHxHEIGHT\n";
                return 2;
            }
        } else if (a == "--approve") {
            approve = true;
        } else if (a == "--sheet") {
            sheet = true;
        } else if (a == "--previews" && i + 1 < arguments.size()) {
            previews = arguments[++i];
        } else if (a == "--colour" && i + 1 < arguments.size()) {
            const std::optional<RGBColour> colour = parseColour(arguments[++i]);
            if (!colour) {
                std::cerr << "review: --colour is RRGGBB in hexadecimal\n";
                return 2;
            }
            custom = *colour;
        } else if (file.empty() && a.rfind("--", 0) != 0) {
            file = a;
        } else {
            // An unknown option, a missing value or a second file name is signalled by clearing
            // the file name and leaving the loop. The check after the loop then handles it
            // together with the case that no file was given.
            file.clear();
            break;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: veltrane-bench review " << usageText << "\n";
        return 2;
    }

    const SubjectAnalysisAvailability& availability = SubjectAnalysisAvailability::current();
    Json out{{"availability", Json{{"isAvailable", availability.isAvailable}}}};
    json::putOptional(out["availability"], "explanation", availability.explanation);
    // Missing analysis is an answer and not a failure, so the document is printed and the status
    // is 0. The source has not been opened at this point, and target, previews and approval have
    // no effect.
    if (!availability.isAvailable) {
        if (sheet)
            out["sheet"] = sheetJson(availability, std::nullopt);
        std::cout << out.dump(2) << "\n";
        return 0;
    }

    const SubjectReviewService service(ResourceLimits::defaults(), IsolationPolicy::standard);
    // The reset comes after the service is built and directly before the review. The kernel sets
    // the mark back to the current resident size, so memory the process already holds still counts
    // towards the peak.
    resetPeakResident();
    const auto started = platform::MonotonicClock::now();
    SubjectReview review = service.review(file);
    const double reviewSeconds = platform::MonotonicClock::secondsSince(started);
    // Read before the JSON, the previews and the mask store allocate anything, since their memory
    // would otherwise be charged to the review.
    const std::int64_t reviewPeak = peakResidentBytes();
    Json summary{{"imageSize", review.summary.imageSize.toJson()},
                 {"basis", SubjectCrop::basisNames.name(review.summary.basis)}};
    if (review.summary.subjectRegion)
        summary["subjectRegion"] = review.summary.subjectRegion->toJson();
    Json reviewJson{{"sourceSHA256", review.sourceSHA256},
                    {"assessment", review.assessment.toJson()},
                    {"summary", summary},
                    {"seconds", Json{{"decode", review.seconds.decode},
                                     {"vision", review.seconds.vision},
                                     {"preview", review.seconds.preview}}}};
    if (review.preview)
        reviewJson["previewSize"] = review.preview->previewSize().toJson();
    out["review"] = reviewJson;
    out["runCount"] = service.runCount();
    // The whole review (digest included) and the process's peak while it ran.
    out["reviewSeconds"] = reviewSeconds;
    out["reviewPeakResidentBytes"] = reviewPeak;
    if (target)
        out["suggestion"] = SmartCropSuggestion(review.summary, *target).toJson();
    if (sheet)
        out["sheet"] = sheetJson(availability, review);
    // When the review carries no preview, no file is written and the "previews" key is left out,
    // even though a directory was given.
    if (previews && review.preview) {
        Json written = Json::array();
        for (const sheetPresentation::Preview preview : sheetPresentation::allPreviews()) {
            const std::vector<std::uint8_t> png =
                review.preview->renderPreview(sheetPresentation::previewMode(preview, custom));
            // The directory has to exist already, because opening a stream does not create it.
            // Unlike the output of the rewrite command, a file of the same name is overwritten.
            const std::filesystem::path path =
                std::filesystem::path(*previews) / (std::string(sheetPresentation::rawValue(preview)) + ".png");
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            // A stream that failed to open stays in the failed state through write, so this test
            // covers opening as well. The return leaves earlier previews on disk and skips the
            // JSON document.
            if (!file) {
                std::cerr << "review: " << path.string() << " could not be written\n";
                return 1;
            }
            written.push_back(path.string());
        }
        out["previews"] = written;
    }

    // Approval needs a mask to keep. Without one the "store" key is missing from the output.
    if (approve && review.assessment.mask) {
        SubjectMaskStore store;
        const SubjectMask& mask = *review.assessment.mask;
        const SubjectMaskReference reference = store.store(mask, review.sourceSHA256);
        (void)store.mask(reference);
        // Taken between two fetches of the same reference. If decodes is equal here and in
        // afterSecond, the repeated fetch was answered without decoding the mask again.
        const auto afterFirst = store.counters();
        auto fetchStarted = platform::MonotonicClock::now();
        (void)store.mask(reference);
        const double repeatSeconds = platform::MonotonicClock::secondsSince(fetchStarted);
        const auto afterSecond = store.counters();

        // A second approved mask, so that fetching the first again means a switch and a reload.
        std::vector<std::uint8_t> inverted(mask.bytes().begin(), mask.bytes().end());
        // Inverting gives a second mask of the same size with different content, for example 0
        // becomes 255 and 200 becomes 55.
        for (std::uint8_t& value : inverted)
            value = static_cast<std::uint8_t>(255 - value);
        const SubjectMaskReference other = store.store(SubjectMask(mask.size(), std::move(inverted)), "other");
        (void)store.mask(other);
        // The clock restarts after the other mask has been fetched, so switchFetch times just the
        // return to the first one. Moving this line up would add the other fetch to the figure.
        fetchStarted = platform::MonotonicClock::now();
        (void)store.mask(reference);
        const double switchSeconds = platform::MonotonicClock::secondsSince(fetchStarted);
        out["store"] = Json{
            {"reference", reference.toJson()},
            {"counters", Json{{"afterFirst", countersJson(afterFirst)}, {"afterSecond", countersJson(afterSecond)}}},
            {"seconds", Json{{"repeatFetch", repeatSeconds}, {"switchFetch", switchSeconds}}}};
    }
    std::cout << out.dump(2) << "\n";
    return 0;
}

// The bench tool reaches runReview through this entry, built during static initialisation; nothing
// in this file calls the function directly.
const BenchCommandRegistration reviewRegistration{{"review", std::string(usageText), runReview}};

} // namespace
} // namespace veltrane::bench
