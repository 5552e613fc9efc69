/*
 * Judges whether a subject mask may be used and multiplies an approved one into an image's alpha.
 * Both assess functions run one template and differ in whether the mask bytes are copied or moved
 * out of the analysis. It goes from refusals to warnings, and a refused assessment carries no
 * mask. applyMask checks sizes and colour model, then fills a straight-alpha raster by one of two
 * routes: a direct copy with the mask applied in the same pass, or a conversion followed by a
 * separate alpha pass. The pixel loops poll for cancellation.
 */
#include "VeltraneEngine/subject/SubjectIsolation.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelConversion.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;

// Row 0 counts as a polling row, so even a one-row image checks for cancellation once.
constexpr std::int64_t rowsBetweenPolls = 32;

// Whether the subject bounds lie strictly inside the frame inset by the margin.
bool insideMargin(const PixelRect& bounds, PixelSize image, std::int64_t margin)
{
    using Wide = __int128;
    // Widened to 128 bits so that position plus size cannot overflow. The comparisons are strict:
    // with margin 10 and width 1000, x must be at least 11 and the right edge at most 989. With
    // margin 0, a subject that starts at x = 0 is still reported as touching the edge.
    const Wide m = margin;
    return m < bounds.x && m < bounds.y && Wide{bounds.x} + bounds.width < Wide{image.width} - m &&
           Wide{bounds.y} + bounds.height < Wide{image.height} - m;
}

// Where the colour and alpha samples of an 8-bit source pixel lie when they can
// be copied into the raster as they stand: the raster's own space, no
// premultiplication, bytes in memory order.
struct DirectLayout {
    // The distance from one source pixel to the next; it includes a trailing byte that is skipped.
    std::int64_t bytesPerPixel = 0;
    bool hasAlpha = false;
};

// Returns nothing for whatever cannot be copied byte for byte, which sends applyMask to the
// converter. Premultiplied alpha and alpha stored first are among these, since the copy loop
// expects colour first and a straight or ignored byte last.
std::optional<DirectLayout> directLayout(const platform::PlatformImage& image, const platform::ColourSpace& space,
                                         std::int64_t colourChannels)
{
    using platform::AlphaInfo;
    const platform::BitmapInfo info = image.bitmapInfo();
    if (image.bitsPerComponent() != 8 || info.floatComponents || info.byteOrder != platform::ByteOrder::defaultOrder ||
        !image.colourSpace() || !(*image.colourSpace() == space))
        return std::nullopt;
    const std::int64_t colourBits = 8 * colourChannels;
    if (info.alphaInfo == AlphaInfo::none && image.bitsPerPixel() == colourBits)
        return DirectLayout{colourChannels, false};
    // RGB with a fourth byte is 32 bits per pixel, grey with a second byte 16. With noneSkipLast
    // the extra byte is stepped over but not read as alpha, so such pixels count as opaque.
    if ((info.alphaInfo == AlphaInfo::last || info.alphaInfo == AlphaInfo::noneSkipLast) &&
        image.bitsPerPixel() == colourBits + 8)
        return DirectLayout{colourChannels + 1, info.alphaInfo == AlphaInfo::last};
    return std::nullopt;
}

inline std::uint8_t scaled8(std::uint32_t alpha, std::uint32_t mask) noexcept
{
    // Adding 127 before the division rounds to the nearest value: alpha 50 with mask 100 is 5000 /
    // 255 = 19.6 and gives 20. Alpha 255 returns the mask value exactly, which is why
    // copyWithMask8 can store the mask directly for sources without alpha.
    return static_cast<std::uint8_t>((mask * alpha + 127) / 255);
}

// One pass: colour copied, alpha (opaque where the source has none) times the mask.
void copyWithMask8(const platform::PlatformImage& image, const DirectLayout& layout, std::span<const std::uint8_t> mask,
                   IntegerRaster& raster)
{
    const std::int64_t width = raster.width(), channels = raster.colourChannels();
    const std::int64_t outPixel = channels + 1;
    std::uint8_t* out = raster.data().data();
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        if (y % rowsBetweenPolls == 0)
            Cancellation::check();
        const std::uint8_t* in = image.row(y);
        const std::uint8_t* m = mask.data() + y * width;
        std::uint8_t* row = out + y * width * outPixel;
        // Packed RGB without alpha has its own loop with fixed offsets. It must give the same
        // result as the general loop below, so a change to one belongs in the other too.
        if (channels == 3 && !layout.hasAlpha && layout.bytesPerPixel == 3) {
            for (std::int64_t x = 0; x < width; ++x) {
                row[4 * x] = in[3 * x];
                row[4 * x + 1] = in[3 * x + 1];
                row[4 * x + 2] = in[3 * x + 2];
                row[4 * x + 3] = m[x];
            }
            continue;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = in + x * layout.bytesPerPixel;
            std::uint8_t* target = row + x * outPixel;
            for (std::int64_t c = 0; c < channels; ++c)
                target[c] = pixel[c];
            // Alpha is the last sample of an output pixel, right after the colour samples. The
            // raster must therefore have channels + 1 bytes per pixel and no padding between rows.
            target[channels] = layout.hasAlpha ? scaled8(pixel[channels], m[x]) : m[x];
        }
    }
}

// Works in place on a raster that already holds the converted pixels, and touches just the last
// sample of each pixel. Running it twice would apply the mask twice.
void multiplyAlpha(IntegerRaster& raster, std::span<const std::uint8_t> mask)
{
    const std::int64_t width = raster.width(), samples = raster.samplesPerPixel();
    std::uint8_t* data = raster.data().data();
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        if (y % rowsBetweenPolls == 0)
            Cancellation::check();
        const std::uint8_t* m = mask.data() + y * width;
        if (raster.bitsPerComponent() == 16) {
            std::uint8_t* row = data + y * width * samples * 2;
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint8_t* alpha = row + (x * samples + samples - 1) * 2; // little-endian
                const std::uint64_t a = alpha[0] | (std::uint64_t{alpha[1]} << 8);
                // The factor 257 stretches the mask to 16 bits (255 * 257 = 65535), so mask 255
                // leaves alpha as it is and mask 0 clears it. Adding 32767 rounds to nearest:
                // alpha 40000 with mask 128 is 40000 * 32896 / 65535, about 20078.4, and gives
                // 20078.
                const std::uint64_t result = (a * m[x] * 257 + 32767) / 65535;
                alpha[0] = static_cast<std::uint8_t>(result & 0xFF);
                alpha[1] = static_cast<std::uint8_t>(result >> 8);
            }
        } else {
            std::uint8_t* row = data + y * width * samples;
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint8_t& alpha = row[x * samples + samples - 1];
                alpha = scaled8(alpha, m[x]);
            }
        }
    }
}

} // namespace

EngineError subjectIsolation::refusalError(IsolationRefusal refusal, std::string message)
{
    // Refusals other than these two share invalidRequest, so a caller that must tell them apart
    // has to read the "refusal" context entry and not the category.
    const Category category = refusal == IsolationRefusal::cancelled       ? Category::cancelled
                              : refusal == IsolationRefusal::resourceLimit ? Category::resourceLimitExceeded
                                                                           : Category::invalidRequest;
    return EngineError(category, std::move(message),
                       {{"issue", "isolation"}, {"refusal", std::string(isolationRefusalNames.name(refusal))}});
}

namespace {

// The mask bytes come from maskBytes, called at most once and only for an
// isolated analysis that has a mask and statistics.
template <typename MaskBytes>
IsolationAssessment assessWith(const SubjectAnalysis& analysis, const IsolationPolicy& policy, MaskBytes&& maskBytes)
{
    // Policy and statistics are filled in before the first possible refusal, so a refused
    // assessment still shows what was measured and against which limits. The accepted path does
    // not assign the outcome and leaves the member's default.
    IsolationAssessment assessment;
    assessment.policy = policy;
    assessment.statistics = analysis.maskStatistics;
    const auto refuse = [&](IsolationRefusal refusal) {
        assessment.outcome = IsolationAssessment::Outcome::refused(refusal);
        return assessment;
    };
    switch (analysis.isolation.kind()) {
    case SubjectAnalysis::Isolation::Case::unavailable:
        return refuse(IsolationRefusal::unavailable);
    case SubjectAnalysis::Isolation::Case::failed:
        return refuse(IsolationRefusal::visionFailed);
    case SubjectAnalysis::Isolation::Case::noSubject:
        return refuse(IsolationRefusal::noSubject);
    case SubjectAnalysis::Isolation::Case::isolated:
        break;
    }
    // Must come before maskBytes is called: both callers' lambdas dereference analysis.mask
    // without checking it.
    if (!analysis.mask || !analysis.maskStatistics)
        return refuse(IsolationRefusal::invalidMask);
    std::optional<SubjectMask> mask;
    try {
        // Building the SubjectMask checks the byte count against the image size and computes the
        // digest, so a mask of the wrong length is refused here.
        mask.emplace(analysis.imageSize, maskBytes());
    } catch (const EngineError&) {
        return refuse(IsolationRefusal::invalidMask);
    }
    const SubjectAnalysis::MaskStatistics& statistics = *analysis.maskStatistics;
    // Written so that a coverage that is not a number refuses too.
    if (!statistics.subjectBounds || !(statistics.coverage > 0))
        return refuse(IsolationRefusal::emptyMask);
    // A coverage equal to the maximum is still accepted.
    if (!(statistics.coverage <= policy.maxCoverage))
        return refuse(IsolationRefusal::coverageExceeded);

    // Moved in after the last refusal; from here on the function can add warnings but no longer
    // refuse.
    assessment.mask = std::move(mask);
    assessment.instances = analysis.isolation.instances();
    const std::int64_t margin = policy.edgeMargin(analysis.imageSize.width, analysis.imageSize.height);
    if (!insideMargin(*statistics.subjectBounds, analysis.imageSize, margin))
        assessment.warnings.push_back(IsolationWarning::touchesFrameEdge);
    if (statistics.softFraction > policy.softEdgeWarning)
        assessment.warnings.push_back(IsolationWarning::softEdges);
    // Warns above two thirds of the allowed maximum: with maxCoverage 0.9, a coverage of 0.7 is
    // accepted but warned about, and 0.5 is not.
    if (statistics.coverage > (policy.maxCoverage + policy.maxCoverage) / 3)
        assessment.warnings.push_back(IsolationWarning::highCoverage);
    if (assessment.instances >= 2)
        assessment.warnings.push_back(IsolationWarning::multipleSubjects);
    // Written so that a share that is not a number warns too.
    const auto leavesOut = [](const std::optional<double>& share) {
        // A share that was not measured gives no warning, and neither does one of exactly 0.2;
        // 0.25 does.
        return share && !(*share <= subjectIsolation::subjectLeftOutWarning);
    };
    // One warning covers both shares, so it is added at most once.
    if (leavesOut(analysis.alphaSubjectLeftOut) || leavesOut(analysis.sureSubjectLeftOut))
        assessment.warnings.push_back(IsolationWarning::subjectLeftOut);
    return assessment;
}

} // namespace

IsolationAssessment subjectIsolation::assess(const SubjectAnalysis& analysis, const IsolationPolicy& policy)
{
    return assessWith(analysis, policy, [&] { return *analysis.mask; });
}

IsolationAssessment subjectIsolation::assessTakingMask(SubjectAnalysis& analysis, const IsolationPolicy& policy)
{
    IsolationAssessment assessment = assessWith(analysis, policy, [&] { return std::move(*analysis.mask); });
    // Needed on both paths: a refusal may return before the bytes are moved, and a move leaves the
    // optional engaged with a moved-from value. After the reset the analysis plainly has no mask.
    analysis.mask.reset();
    return assessment;
}

DecodedImage subjectIsolation::applyMask(const SubjectMask& mask, const DecodedImage& decoded)
{
    const platform::PlatformImage& image = decoded.image;
    // The mask is compared with the recorded size and with the image itself, because the pixel
    // loops index the mask by the raster's width and height without further bounds checks.
    if (mask.size() != decoded.pixelSize || mask.size() != PixelSize{image.width(), image.height()})
        throw refusalError(IsolationRefusal::invalidMask, std::string(decodedSizeMismatchMessage));
    if (image.bitmapInfo().floatComponents)
        throw EngineError(Category::invalidRequest, std::string(floatingPointMessage), {{"issue", "isolation"}});
    std::shared_ptr<const platform::ColourSpace> space = image.colourSpace();
    if (!space)
        throw EngineError(Category::unsupportedFormat, std::string(noColourSpaceMessage));
    // The samples of an indexed image are palette positions, which cannot be scaled or blended as
    // colours, so the output uses the space of the palette's entries.
    if (space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();
    if (!space || (space->model() != platform::ColourModel::rgb && space->model() != platform::ColourModel::monochrome))
        throw EngineError(Category::unsupportedFormat, std::string(colourModelMessage));

    // Any depth other than 16 bits is written as 8 bits, so a 4-bit source gets an 8-bit raster.
    const std::int64_t bits = image.bitsPerComponent() == 16 ? 16 : 8;
    const std::int64_t channels = space->model() == platform::ColourModel::rgb ? 3 : 1;
    IntegerRaster raster(image.width(), image.height(), bits, channels, IntegerRaster::AlphaSlot::straight, space);
    if (const auto direct = bits == 8 ? directLayout(image, *space, channels) : std::nullopt) {
        // The conversion between equal spaces keeps 8-bit samples exactly, so a copy is the same.
        copyWithMask8(image, *direct, mask.bytes(), raster);
    } else {
        // The conversion has to finish before multiplyAlpha, which reads the alpha that this call
        // wrote.
        pixelConversion::convertRegion(image, 0, 0, raster.width(), raster.height(), raster.data().data(),
                                       raster.bytesPerRow(), raster.vImageFormat());
        multiplyAlpha(raster, mask.bytes());
    }
    // The raster gives up its pixels here and must not be used afterwards. The fields are
    // initialised by position, so their order must follow the declaration of DecodedImage.
    DecodedImage result{std::move(raster).intoImage(), decoded.inspection,        decoded.pixelSize,
                        decoded.orientationTag,        decoded.orientationPolicy, decoded.orientationWasNormalized};
    return result;
}

} // namespace veltrane
