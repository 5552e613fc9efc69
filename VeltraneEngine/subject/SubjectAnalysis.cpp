/*
 * Measures a coverage mask, converts the findings to and from JSON, and picks the region a crop
 * should centre on. The MaskStatistics constructor gathers everything in one pass over the rows,
 * and subjectRegion prefers the bounds found there to the salient rectangles.
 */
#include "VeltraneEngine/subject/SubjectAnalysis.h"

#include <algorithm>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

constexpr std::int64_t rowsBetweenPolls = 32;

std::optional<PixelRect> unionOf(const std::vector<PixelRect>& rectangles)
{
    if (rectangles.empty())
        return std::nullopt;
    // Tracks edges rather than sizes: spans 10 to 30 and 20 to 50 give left 10 and width 40.
    std::int64_t left = rectangles.front().x, top = rectangles.front().y;
    std::int64_t right = left + rectangles.front().width, bottom = top + rectangles.front().height;
    for (const PixelRect& rectangle : rectangles) {
        left = std::min(left, rectangle.x);
        top = std::min(top, rectangle.y);
        right = std::max(right, rectangle.x + rectangle.width);
        bottom = std::max(bottom, rectangle.y + rectangle.height);
    }
    return PixelRect{left, top, right - left, bottom - top};
}

} // namespace

Json SubjectAnalysis::Isolation::toJson() const
{
    switch (kind_) {
    case Case::isolated:
        return json::writeCase("isolated", Json{{"instances", instances_}});
    case Case::unavailable:
        return Json{{"unavailable", message_}};
    case Case::failed:
        return Json{{"failed", message_}};
    case Case::noSubject:
        break;
    }
    return json::writeCase("noSubject");
}

SubjectAnalysis::MaskStatistics::MaskStatistics(std::span<const std::uint8_t> mask, std::int64_t width,
                                                std::int64_t height)
{
    const auto count = PixelSize{width, height}.pixelCount();
    // Checked before the loop, which reads width × height bytes without further bounds tests.
    if (!count || static_cast<std::uint64_t>(*count) != mask.size())
        throw EngineError(EngineError::Category::invalidRequest, "The subject mask does not match the image size.");
    std::uint64_t sum = 0;
    std::int64_t soft = 0;
    // Starting values lie outside the image, so the first row with a subject pixel replaces them;
    // maxRow staying at -1 means none was found.
    std::int64_t minColumn = width, maxColumn = -1, minRow = height, maxRow = -1;
    const std::uint8_t* row = mask.data();
    for (std::int64_t r = 0; r < height; ++r, row += width) {
        if (r % rowsBetweenPolls == 0)
            Cancellation::check();
        std::int64_t first = -1, last = -1;
        for (std::int64_t c = 0; c < width; ++c) {
            const std::uint8_t v = row[c];
            sum += v;
            // Soft pixels are neither nearly empty nor nearly full; both limits, 26 and 229, are
            // included.
            soft += (v >= 26 && v <= 229) ? 1 : 0;
            // Bounds count pixels from half coverage up, so a faint fringe does not widen them.
            if (v >= 128) {
                if (first < 0)
                    first = c;
                last = c;
            }
        }
        if (first >= 0) {
            minColumn = std::min(minColumn, first);
            maxColumn = std::max(maxColumn, last);
            minRow = std::min(minRow, r);
            maxRow = r;
        }
    }
    const double pixels = static_cast<double>(*count);
    // Mask bytes 255, 128, 0, 0 give a coverage of 383 / 255 / 4, about 0.38, and a soft fraction
    // of 0.25.
    coverage = (static_cast<double>(sum) / 255.0) / pixels;
    softFraction = static_cast<double>(soft) / pixels;
    if (maxRow >= 0) {
        // Both end columns belong to the subject, hence the + 1: columns 2 to 5 are 4 wide.
        subjectBounds = PixelRect{minColumn, minRow, maxColumn - minColumn + 1, maxRow - minRow + 1};
        touchesEdge = minColumn == 0 || minRow == 0 || maxColumn == width - 1 || maxRow == height - 1;
    }
}

Json SubjectAnalysis::MaskStatistics::toJson() const
{
    Json out{{"coverage", coverage}, {"softFraction", softFraction}, {"touchesEdge", touchesEdge}};
    if (subjectBounds)
        out["subjectBounds"] = subjectBounds->toJson();
    return out;
}

SubjectAnalysis::MaskStatistics SubjectAnalysis::MaskStatistics::fromJson(const Json& value)
{
    json::requireObject(value, "MaskStatistics");
    MaskStatistics statistics;
    statistics.coverage = json::requireDouble(value, "coverage");
    statistics.softFraction = json::requireDouble(value, "softFraction");
    statistics.touchesEdge = json::requireBool(value, "touchesEdge");
    // Optional because toJson leaves the key out when there are no bounds.
    if (const Json* bounds = json::optionalMember(value, "subjectBounds"))
        statistics.subjectBounds = PixelRect::fromJson(*bounds);
    return statistics;
}

std::optional<PixelRect> SubjectAnalysis::subjectRegion() const
{
    // A mask whose pixels all stay below 128 has no bounds, so the choice falls through to the
    // rectangles.
    if (maskStatistics && maskStatistics->subjectBounds)
        return maskStatistics->subjectBounds;
    if (!objects.empty())
        return unionOf(objects);
    return unionOf(attention);
}

} // namespace veltrane
