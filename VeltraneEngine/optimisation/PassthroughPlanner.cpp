/*
 * Compares what inspection found in a source with the requested output and turns each mismatch
 * into a sentence. One shared routine, reasonsAgainst, holds the checks; assess runs it once with
 * everything switched on and reports the sentences, while retention runs it up to twice with
 * different switches and looks only at whether the list came back empty. Nothing is kept between
 * calls, so the answer depends on the arguments alone. The descriptor at the end gives
 * passed-through output an encoder record of the same type as a real encoder's.
 */
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/sources/ProfileWarnings.h"

namespace veltrane::passthroughPlanner {

namespace {

// Guards each dereference of knownValue() below: a finding marked known but holding no value
// counts as unknown here.
template <typename T> bool isKnown(const Determination<T>& finding)
{
    return finding.kind() == Determination<T>::Case::known && finding.knownValue().has_value();
}

// True only when both depth and colour model are known. A 4-bit grey source therefore raises no
// bit depth reason for an 8-bit output, but does for a 16-bit one; with its colour model unknown,
// it raises one for 8 bits too, unless it is indexed.
bool lowBitGrey(const SourceInspection& inspection)
{
    if (!isKnown(inspection.bitsPerComponent) || !isKnown(inspection.colourModel))
        return false;
    const std::int64_t bits = *inspection.bitsPerComponent.knownValue();
    return (bits == 1 || bits == 2 || bits == 4) &&
           *inspection.colourModel.knownValue() == platform::colourModelName::gray;
}

} // namespace

namespace {

// Which checks run besides the image's own.
struct Checks {
    // Gates five checks: descriptive metadata, planned removals, an unused colour profile,
    // provenance and the thumbnail.
    bool metadata = true;
    // Gates only the check for a missing embedded profile.
    bool embeddedProfile = true;
};

// Runs through the checks without an early return, so the order of the blocks is the order of the
// sentences callers receive. Unknown findings are not treated alike: an unknown format, or an
// unknown colour space when sRGB is requested, counts against the source, while unknown bit depth,
// alpha or orientation adds nothing.
std::vector<std::string> reasonsAgainst(const SourceInspection& inspection, const TransformRequest& request,
                                        const PreparationPlan& plan, OrientationPolicy orientation,
                                        ImageFormat outputFormat, std::optional<MetadataPolicy> metadataPolicy,
                                        bool metadataPlanRemoves, NeverCarried neverCarried, Checks checks)
{
    std::vector<std::string> reasons;

    if (!inspection.format || *inspection.format != outputFormat)
        reasons.emplace_back("The output format differs from the source format.");
    if (!plan.geometry.isIdentity())
        reasons.emplace_back("The request changes the image geometry.");
    if (request.subjectMask)
        reasons.emplace_back("Background Removal changes the image's transparency.");

    // A source already in sRGB is unchanged by the conversion; any name that is not
    // known to be sRGB counts as a conversion.
    const bool knownSRGB = isKnown(inspection.colourSpaceName) &&
                           *inspection.colourSpaceName.knownValue() == platform::colourSpaceNames::sRGB;
    if (request.colour == ColourPolicy::convertToSRGB && !knownSRGB)
        reasons.emplace_back("The request converts the colours to sRGB.");

    // An indexed source's bit depth is its palette index width, not its sample depth;
    // a grey source of 1, 2 or 4 bits holds values that 8 bits only repeat (each
    // level scaled to the full range), so an 8-bit output asks no change of them.
    if (isKnown(inspection.bitsPerComponent) &&
        *inspection.bitsPerComponent.knownValue() != plan.outputBitsPerComponent && !inspection.isIndexed &&
        !(lowBitGrey(inspection) && plan.outputBitsPerComponent == 8))
        reasons.emplace_back("The request changes the bit depth.");
    // Only losing alpha counts; an output that has alpha where the source has none adds no reason.
    if (isKnown(inspection.hasAlpha) && *inspection.hasAlpha.knownValue() && !plan.outputHasAlpha)
        reasons.emplace_back("The output would not carry the source's alpha channel.");

    // An absent policy compares unequal to preserve, so the metadata checks below apply to it as
    // well.
    const bool preserves = metadataPolicy == MetadataPolicy::preserve;
    // The two branches exclude each other: a source with descriptive metadata whose plan also
    // removes something gets one sentence, the one that lists the metadata.
    if (checks.metadata && !inspection.descriptiveMetadata.empty() && !preserves)
        reasons.push_back("The source carries descriptive metadata (" +
                          textJoining::joined(inspection.descriptiveMetadata, ", ") +
                          ") that the metadata policy would remove.");
    else if (checks.metadata && metadataPlanRemoves && !preserves)
        reasons.emplace_back("The metadata policy removes metadata the source carries.");

    // Orientation 1 means the pixels are already upright, so normalising leaves them alone. A
    // source tagged 6 is refused under normalize.
    if (isKnown(inspection.orientation) && *inspection.orientation.knownValue() != 1 &&
        orientation == OrientationPolicy::normalize)
        reasons.emplace_back("The source has an orientation tag and the request normalises orientation.");
    if (checks.embeddedProfile && !inspection.embeddedICCProfile)
        reasons.emplace_back(
            "The source has no embedded colour profile; outputs embed the profile they were interpreted with.");
    // Only a rewrite leaves out a profile the colours are not read with.
    if (checks.metadata && profileWarnings::profileLeftUnused(inspection))
        reasons.emplace_back("The source carries a colour profile its colours are not read with, which outputs do "
                             "not carry.");
    if (inspection.hasGainMap)
        reasons.emplace_back("The source carries an HDR gain map, which outputs do not carry.");
    if (inspection.isFloatingPoint || inspection.isHDR || inspection.usesExtendedRange)
        reasons.emplace_back("The source is floating-point, HDR or extended-range.");
    // Even preserve keeps neither, so the source's bytes would publish more than any output may.
    if (checks.metadata && neverCarried.provenance)
        reasons.emplace_back(provenanceReason);
    if (checks.metadata && neverCarried.thumbnail)
        reasons.emplace_back(thumbnailReason);
    return reasons;
}

} // namespace

PassthroughAssessment assess(const SourceInspection& inspection, const TransformRequest& request,
                             const PreparationPlan& plan, OrientationPolicy orientation, ImageFormat outputFormat,
                             std::optional<MetadataPolicy> metadataPolicy, bool metadataPlanRemoves,
                             NeverCarried neverCarried)
{
    std::vector<std::string> reasons = reasonsAgainst(inspection, request, plan, orientation, outputFormat,
                                                      metadataPolicy, metadataPlanRemoves, neverCarried, Checks{});
    // Read before the vector is moved from, and the only source of eligible, which keeps the flag
    // and the list in agreement.
    const bool eligible = reasons.empty();
    return PassthroughAssessment{eligible, std::move(reasons)};
}

Retention retention(const SourceInspection& inspection, const TransformRequest& request, const PreparationPlan& plan,
                    OrientationPolicy orientation, ImageFormat outputFormat,
                    std::optional<MetadataPolicy> metadataPolicy, bool metadataPlanRemoves, NeverCarried neverCarried)
{
    // An untagged source read as the system's default is shown that way wherever it
    // is opened, kept as it is; only a request that refuses untagged sources differs.
    const bool profileCounts = request.untaggedSource == UntaggedSourcePolicy::reject;
    // First pass, image checks only. The absent policy, false and {} are placeholders that cannot
    // affect the result, because metadata is off in Checks. A reason found here rules out both
    // other answers, since rewriting metadata cannot mend a difference in the image.
    if (!reasonsAgainst(inspection, request, plan, orientation, outputFormat, std::nullopt, false, {},
                        Checks{false, profileCounts})
             .empty())
        return Retention::none;
    // Second pass with the real metadata arguments. The image checks have just passed on the same
    // input, so a reason now can only come from the metadata group. For example, a source that
    // matches the output in everything but carries descriptive metadata, with no preserve policy,
    // gives an empty first list and one sentence here, hence metadataRewrite.
    if (reasonsAgainst(inspection, request, plan, orientation, outputFormat, metadataPolicy, metadataPlanRemoves,
                       neverCarried, Checks{true, profileCounts})
            .empty())
        return Retention::sourceBytes;
    return Retention::metadataRewrite;
}

// Only the format comes from the caller; the other values are the same for every format, so they
// do not describe what a particular format can hold.
EncoderDescriptor encoderDescriptor(ImageFormat format)
{
    EncoderDescriptor descriptor;
    descriptor.id = passthroughEncoderID;
    descriptor.name = "Source passthrough";
    descriptor.implementation = EncoderDescriptor::Implementation::engine;
    descriptor.version = "engine 1.0.0";
    descriptor.format = format;
    descriptor.supportsLossless = true;
    descriptor.supportsLossy = false;
    descriptor.bitDepths = {8, 16};
    descriptor.supportsAlpha = true;
    descriptor.supportsGrayscale = true;
    descriptor.embedsICCProfile = true;
    descriptor.writesOrientationTag = true;
    descriptor.maxPixelDimension = 2147483647;
    descriptor.uncontrolledParameters = {};
    descriptor.internalMemoryFactorLossless = 0.0;
    descriptor.internalMemoryFactorLossy = 1.0;
    descriptor.searchesLosslessCandidates = false;
    descriptor.internalMemoryFixedBytesLossless = 0;
    return descriptor;
}

} // namespace veltrane::passthroughPlanner
