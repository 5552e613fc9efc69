// veltrane-bench review: whether subject analysis is available here, then one
// source reviewed for Background Removal as the workspace reviews it, printed
// as one JSON document; optionally the crop suggestion for a target shape,
// and the approved mask kept in a mask store and fetched back.

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/subject/SmartCropSuggestion.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usageText = "FILE [--target WxH] [--approve]";

std::optional<PixelSize> parseTarget(const std::string& text)
{
    std::size_t split = text.find('x'), skip = 1;
    if (split == std::string::npos) {
        split = text.find("\u00D7");
        skip = 2;
    }
    if (split == std::string::npos)
        return std::nullopt;
    try {
        const PixelSize size{std::stoll(text.substr(0, split)), std::stoll(text.substr(split + skip))};
        return size.isValid() ? std::optional(size) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json countersJson(const SubjectMaskStore::Counters& counters)
{
    return Json{{"lookups", counters.lookups}, {"decodes", counters.decodes}};
}

// Peak resident memory since resetPeakResident ("VmHWM:" of /proc/self/status).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

int runReview(const std::vector<std::string>& arguments)
{
    std::string file;
    std::optional<PixelSize> target;
    bool approve = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--target" && i + 1 < arguments.size()) {
            target = parseTarget(arguments[++i]);
            if (!target) {
                std::cerr << "review: --target is WIDTHxHEIGHT\n";
                return 2;
            }
        } else if (a == "--approve") {
            approve = true;
        } else if (file.empty() && a.rfind("--", 0) != 0) {
            file = a;
        } else {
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
    if (!availability.isAvailable) {
        std::cout << out.dump(2) << "\n";
        return 0;
    }

    const SubjectReviewService service(ResourceLimits::defaults(), IsolationPolicy::standard);
    resetPeakResident();
    const auto started = platform::MonotonicClock::now();
    SubjectReview review = service.review(file);
    const double reviewSeconds = platform::MonotonicClock::secondsSince(started);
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

    if (approve && review.assessment.mask) {
        SubjectMaskStore store;
        const SubjectMask& mask = *review.assessment.mask;
        const SubjectMaskReference reference = store.store(mask, review.sourceSHA256);
        (void)store.mask(reference);
        const auto afterFirst = store.counters();
        auto fetchStarted = platform::MonotonicClock::now();
        (void)store.mask(reference);
        const double repeatSeconds = platform::MonotonicClock::secondsSince(fetchStarted);
        const auto afterSecond = store.counters();

        // A second approved mask, so that fetching the first again means a switch and a reload.
        std::vector<std::uint8_t> inverted(mask.bytes().begin(), mask.bytes().end());
        for (std::uint8_t& value : inverted)
            value = static_cast<std::uint8_t>(255 - value);
        const SubjectMaskReference other = store.store(SubjectMask(mask.size(), std::move(inverted)), "other");
        (void)store.mask(other);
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

const BenchCommandRegistration reviewRegistration{{"review", std::string(usageText), runReview}};

} // namespace
} // namespace veltrane::bench
