/*
 * Decides whether subject analysis may be offered by running the real analyser on a drawn square
 * and comparing its mask with the known answer. current() reads the environment setting, runs
 * runSelfTest() unless the engine is turned off, and gives both answers to the constructor, which
 * sets either isAvailable or an explanation. The result lives in a function-local static, so it
 * holds for the rest of the process.
 */
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"

#include <cstdlib>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/DrawingCanvas.h"
#include "Platform/system/SystemVersion.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"

namespace veltrane {

namespace {

constexpr std::int64_t backdropWidth = 160;
constexpr std::int64_t backdropHeight = 120;
constexpr std::int64_t subjectSide = 64;
// Drawing coordinates: the subject's lower-left corner.
constexpr std::int64_t subjectLeft = 52;
constexpr std::int64_t subjectBottom = 30;

} // namespace

SubjectAnalysisAvailability::SubjectAnalysisAvailability(bool enginePresent, bool selfTestPassed,
                                                         std::string_view systemVersion)
{
    // Absence is tested first, so selfTestPassed has no effect when the engine is absent.
    if (!enginePresent) {
        explanation = std::string(absentExplanation);
    } else if (selfTestPassed) {
        isAvailable = true;
    } else {
        explanation = std::string(unverifiedPrefix) + std::string(systemVersion) + std::string(unverifiedSuffix);
    }
}

bool SubjectAnalysisAvailability::runSelfTest()
{
    try {
        platform::DrawingCanvas canvas(backdropWidth, backdropHeight);
        canvas.fill({0, 0, backdropWidth, backdropHeight}, {0.92, 0.91, 0.88, 1});
        canvas.fill({subjectLeft, subjectBottom, subjectSide, subjectSide}, {0.62, 0.12, 0.1, 1});
        const std::vector<std::uint8_t> pixels = canvas.straightRGBA();
        auto buffer = std::make_shared<platform::PixelBuffer>(pixels.size());
        std::copy(pixels.begin(), pixels.end(), buffer->data());
        // The layout must describe the bytes copied above: 160 × 4 = 640 bytes per row without
        // padding, and unmultiplied alpha as the last channel.
        platform::PlatformImage::Layout layout;
        layout.width = backdropWidth;
        layout.height = backdropHeight;
        layout.bytesPerRow = backdropWidth * 4;
        layout.bitmapInfo.alphaInfo = platform::AlphaInfo::last;
        const platform::PlatformImage image(layout, platform::ColourSpace::sRGB(), std::move(buffer));

        const SubjectAnalysis analysis = SubjectAnalyser().analyseBlocking(image);
        // The mask is tested here because the loop below dereferences it for each pixel.
        if (analysis.isolation.kind() != SubjectAnalysis::Isolation::Case::isolated || !analysis.mask)
            return false;
        // Rows from the top: the square's top row is the height less its top edge.
        const std::int64_t top = backdropHeight - (subjectBottom + subjectSide);
        // Here top is 120 - (30 + 64) = 26, so the true square covers columns 52 to 115 and rows
        // 26 to 89. The two counters collect the intersection and the union of that square and the
        // mask.
        std::int64_t both = 0, either = 0;
        for (std::int64_t y = 0; y < backdropHeight; ++y)
            for (std::int64_t x = 0; x < backdropWidth; ++x) {
                const bool truth =
                    x >= subjectLeft && x < subjectLeft + subjectSide && y >= top && y < top + subjectSide;
                // The mask is read row by row from the top at the backdrop's width; values from
                // 128 up count as subject.
                const bool found = (*analysis.mask)[static_cast<std::size_t>(y * backdropWidth + x)] >= 128;
                both += truth && found;
                either += truth || found;
            }
        // The square has 4096 pixels. A mask that covers it and 400 more scores 4096 / 4496, about
        // 0.91, and passes; with 500 more it scores about 0.89 and fails.
        return either > 0 && static_cast<double>(both) >= 0.9 * static_cast<double>(either);
    } catch (const std::exception&) {
        // A standard exception from drawing or analysis counts as a failed test, so the user sees
        // the "not yet verified" explanation instead of an error.
        return false;
    }
}

const SubjectAnalysisAvailability& SubjectAnalysisAvailability::current()
{
    // The first caller waits for the whole self-test, and callers on other threads wait with it.
    // Later changes to the variable have no effect.
    static const SubjectAnalysisAvailability availability = [] {
        const char* setting = std::getenv("VELTRANE_SUBJECT_ANALYSIS");
        // Only the exact text "off" turns the engine off; an unset variable or "OFF" leaves it
        // present.
        const bool present = !(setting && std::string_view(setting) == "off");
        return SubjectAnalysisAvailability(present, present && runSelfTest(),
                                           platform::SystemVersion::current().text());
    }();
    return availability;
}

} // namespace veltrane
