/*
 * Checks that an approved subject mask belongs to this source and image, applies it to the decoded
 * pixels, and words the isolation report. The checks run from cheap to costly: the source digest,
 * the presence of a provider, then the mask's own digest and size. Masks are held upright, so one
 * meant for pixels still in stored orientation is turned back before it is applied. Each mismatch
 * found here ends in the same invalidMask refusal, with a different message.
 */
#include "VeltraneApplicationServices/conversion/IsolationStage.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"

namespace veltrane::isolationStage {

namespace {

EngineError refusal(std::string_view message)
{
    return subjectIsolation::refusalError(IsolationRefusal::invalidMask, std::string(message));
}

// The orientation that pixels kept as stored still need to be seen upright;
// 1 when the decoder already turned them.
std::int64_t pendingOrientation(const DecodedImage& decoded)
{
    // Only pixels kept as stored under preserveTag still have a turn to make; a normalised decode
    // already matches the upright mask.
    if (decoded.orientationPolicy != OrientationPolicy::preserveTag || decoded.orientationWasNormalized)
        return 1;
    // Tags outside 2 to 8 count as upright, so a 0 or a 9 gives 1 and the mask is used unturned.
    return decoded.orientationTag >= 2 && decoded.orientationTag <= 8 ? decoded.orientationTag : 1;
}

// Turning by 6 and by 8 undo each other; every other orientation undoes itself.
std::int64_t inverseOrientation(std::int64_t orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

PixelSize storedSize(PixelSize upright, std::int64_t orientation)
{
    // Orientations 5 to 8 swap the axes: an upright 3000 by 4000 mask under orientation 6 must
    // match stored pixels of 4000 by 3000.
    return orientation >= 5 ? PixelSize{upright.height, upright.width} : upright;
}

SubjectMask inStoredOrientation(const SubjectMask& mask, std::int64_t orientation)
{
    const auto image = SubjectAnalyser::maskImage(mask.bytes(), mask.size().width, mask.size().height);
    if (!image)
        throw refusal(mismatchMessage);
    // Turning an upright mask "upright" by the inverse tag yields the stored layout: for pixels
    // tagged 6 the mask is turned by 8.
    const platform::PlatformImage turned = ImageDecoder::turnUpright(*image, inverseOrientation(orientation));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(turned.width() * turned.height()));
    for (std::int64_t y = 0; y < turned.height(); ++y)
        bytes.insert(bytes.end(), turned.row(y), turned.row(y) + turned.width());
    return SubjectMask(PixelSize{turned.width(), turned.height()}, std::move(bytes));
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    // The unsigned char parameter matters, since std::toupper is undefined for negative char
    // values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string componentsText(const RGBColour& colour)
{
    return "sRGB (" + numberText::decimal(colour.red) + ", " + numberText::decimal(colour.green) + ", " +
           numberText::decimal(colour.blue) + ")";
}

} // namespace

DecodedImage approvedMask(const DecodedImage& decoded, const SubjectMaskReference& reference,
                          std::string_view sourceSHA256, const std::shared_ptr<SubjectMaskProviding>& masks)
{
    if (reference.sourceSHA256 != sourceSHA256)
        throw refusal(differentSourceMessage);
    if (!masks)
        throw refusal(noProviderMessage);
    const SubjectMask mask = masks->mask(reference);
    const std::int64_t orientation = pendingOrientation(decoded);
    // The digest and size tie the mask to the reference, the stored size ties it to these pixels;
    // checking before the turn keeps a wrong mask from being rotated at all.
    if (mask.sha256() != reference.maskSHA256 || mask.size() != reference.size ||
        storedSize(mask.size(), orientation) != decoded.pixelSize)
        throw refusal(mismatchMessage);
    if (orientation == 1)
        return subjectIsolation::applyMask(mask, decoded);
    return subjectIsolation::applyMask(inStoredOrientation(mask, orientation), decoded);
}

std::string backgroundStatement(const TransformRequest& transform, ImageFormat format)
{
    // The flatten colour is tested first, so a JPEG with both colours set reports the flattening;
    // for other formats it is ignored here.
    if (transform.flattenBackground && format == ImageFormat::jpeg)
        return "Flattened onto " + componentsText(*transform.flattenBackground) + ", as explicitly set.";
    if (const RGBColour* colour = transform.background.colourValue())
        return "Composited onto the canvas background " + componentsText(*colour) + ".";
    return "Transparency kept in the " + upperCase(rawValue(format)) + " output.";
}

IsolationReport report(const SubjectMaskReference& reference, const TransformRequest& transform, ImageFormat format)
{
    IsolationReport isolation;
    isolation.maskSHA256 = reference.maskSHA256;
    isolation.maskSize = reference.size;
    isolation.sourceSHA256 = reference.sourceSHA256;
    isolation.background = backgroundStatement(transform, format);
    return isolation;
}

} // namespace veltrane::isolationStage
