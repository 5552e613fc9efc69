/*
 * Reads an encoded output back and records where it departs from what it should hold. Both entry
 * points first open the bytes, because every later step works from that inspection; when opening
 * fails with an EngineError, a short result is returned at once. verify then runs the structural
 * checks, decodes the image, and uses it for the colour profile, the exact comparison and the
 * perceptual assessment. An identical comparison can turn earlier depth and colour model failures
 * into passes, so the structural verdict is taken after it. verifyAgainstSource relies on a
 * comparison made by its caller and decodes nothing.
 */
#include "VeltraneEngine/verification/OutputVerifier.h"

#include <algorithm>
#include <exception>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/LosslessReduction.h"
#include "VeltraneEngine/sources/FormatIdentification.h"

namespace veltrane {

namespace {

using Check = VerificationCheck;
using Identifier = VerificationCheck::Identifier;
using CheckOutcome = VerificationCheck::Outcome;

// Takes the condition for failure, not for success, so callers pass an inequality. It sets no
// detail and cannot give notApplicable; checks that need either are built directly.
Check check(Identifier identifier, bool failed, std::optional<std::string> expected = std::nullopt,
            std::optional<std::string> actual = std::nullopt)
{
    return Check{identifier, failed ? CheckOutcome::failed : CheckOutcome::passed, std::move(expected),
                 std::move(actual), std::nullopt};
}

std::optional<std::string> intentionalConversion(const PreparedReferenceDescription& description)
{
    // The first colour conversion supplies the text and later ones are ignored. No value means
    // that the reference was prepared without one.
    for (const AppliedTransformation& transformation : description.transformations)
        if (transformation.kind == AppliedTransformation::Kind::colourConverted)
            return transformation.detail;
    return std::nullopt;
}

ExactPixelVerification::Requirement requirementOf(const AppliedEncoding& applied)
{
    // Decided by the compression actually applied, so a format that offers both modes is judged by
    // the one used for this output.
    return applied.compression.isLossless() ? ExactPixelVerification::Requirement::required
                                            : ExactPixelVerification::Requirement::notRequired;
}

// The decoding of the output, with the reason there is no image when there is none.
struct Decoding {
    // Goes into the structural list whatever its outcome, so the list has a decodable entry even
    // when no decoding was tried.
    Check check;
    std::optional<platform::PlatformImage> image;
    // Becomes the reason of the exact comparison when that cannot be made. It may be more general
    // than the check's detail, which can carry the message of the PNG check.
    std::optional<std::string> missingReason;
};

// Refuses in order of cost: the dimensions and the memory estimate are settled from the inspection
// before any pixel memory is needed, then a PNG's structure is checked, and only then is the image
// decoded.
Decoding decode(const OpenedSource& opened, bool dimensionsFailed, const ResourceLimits& limits)
{
    const SourceInspection& inspection = opened.inspection;
    // The detail goes into the check and the reason to the exact comparison; both describe the
    // same failure.
    auto failure = [](std::string_view detail, std::string_view reason) {
        return Decoding{
            Check{Identifier::decodable, CheckOutcome::failed, std::nullopt, std::nullopt, std::string(detail)},
            std::nullopt, std::string(reason)};
    };
    // Not a second failure, since pixelDimensions has already recorded the fault. The absent image
    // still keeps the later pixel comparisons from running on rasters of unequal size.
    if (dimensionsFailed)
        return Decoding{Check{Identifier::decodable, CheckOutcome::notApplicable, std::nullopt, std::nullopt,
                              std::string(OutputVerifier::dimensionsDiffer)},
                        std::nullopt, std::string(OutputVerifier::dimensionsDiffer)};
    // An unknown estimate is refused like one that is too large, because the limit could not be
    // upheld. An estimate equal to the limit is accepted.
    if (!inspection.estimatedDecodedBytes || *inspection.estimatedDecodedBytes > limits.maxDecodedBytes)
        return failure(OutputVerifier::overMemoryLimit, OutputVerifier::overMemoryLimit);
    // Last chance to stop before the costly work; the decoder gets the same test as a callback.
    Cancellation::check();
    // A view, not a copy: it is valid only while the opened source keeps its data.
    const std::span<const std::uint8_t> bytes(*opened.data);
    if (inspection.format == ImageFormat::png) {
        try {
            validatePNGStructure(bytes);
        } catch (const EngineError& error) {
            // The structure error's own message is kept as the detail, since it says more than the
            // general text for a failed decoding.
            return failure(error.message(), OutputVerifier::notDecoded);
        }
    }
    try {
        // The decoders never hand back a partial image: damaged or truncated data throws.
        platform::PlatformImage image =
            platform::platformDecoder::decodeFrame0(inspection.typeIdentifier, bytes, [] { Cancellation::check(); });
        // The profile evaluation takes the colour space from this image, so an image without one
        // is treated as not decoded.
        if (!image.colourSpace())
            return failure(OutputVerifier::notDecodedCompletely, OutputVerifier::notDecoded);
        return Decoding{check(Identifier::decodable, false), std::move(image), std::nullopt};
    } catch (const EngineError&) {
        // Passed on so that a cancelled run is not recorded as a damaged output; the handler below
        // turns other standard exceptions into a failed check.
        throw; // cancellation
    } catch (const std::exception&) {
        return failure(OutputVerifier::notDecodedCompletely, OutputVerifier::notDecoded);
    }
}

// Compares alpha by its effect, not only by its presence: an output may drop the alpha channel of
// a straight-alpha reference if no pixel made use of it.
Check transparencyCheck(const PreparedReference& reference, const SourceInspection& inspection)
{
    // An output whose alpha is not known counts as opaque.
    const bool outputHasAlpha = inspection.hasAlpha.knownValue().value_or(false);
    const std::string alpha = "alpha channel", opaque = "opaque";
    if (reference.description.alpha == AlphaRepresentation::straight) {
        if (outputHasAlpha)
            return check(Identifier::transparency, false, alpha, alpha);
        const auto& image = reference.image;
        // The pixels are scanned only when the output lacks the expected channel. A single pixel
        // that is not fully opaque is enough to fail, because its transparency would be lost.
        if (regionHasNonOpaquePixels(image, 0, 0, image.width(), image.height()))
            return check(Identifier::transparency, true, alpha, opaque);
        return check(Identifier::transparency, false, alpha, "opaque (reference alpha was fully opaque)");
    }
    // For every other alpha representation the output has to be opaque, and an alpha channel fails
    // even if all its values are opaque.
    return check(Identifier::transparency, outputHasAlpha, opaque, outputHasAlpha ? alpha : opaque);
}

// Compares depths strictly. Smaller depths that lose nothing are accepted later, once the pixels
// are known to be identical.
Check bitDepthCheck(const PreparedReferenceDescription& reference, const SourceInspection& inspection)
{
    const std::string expected = numberText::integer(reference.bitsPerComponent);
    const auto& bits = inspection.bitsPerComponent.knownValue();
    // The actual text stays unset, so neither of the later acceptances of a smaller depth can
    // apply to an unknown one.
    if (!bits)
        return check(Identifier::bitDepth, true, expected);
    // For an indexed file the depth of the palette entries counts, not the reported one. With an
    // 8-bit reference it passes; with a 16-bit one it fails as "8 (palette entries)", which
    // acceptEightBits can still accept.
    if (inspection.isIndexed)
        return check(Identifier::bitDepth, reference.bitsPerComponent != 8, expected, "8 (palette entries)");
    return check(Identifier::bitDepth, *bits != reference.bitsPerComponent, expected, numberText::integer(*bits));
}

// A lossless file may keep a 16-bit reference in 8 bits when every sample is an
// 8-bit value; once its pixels, widened, are found identical, its depth is no fault.
void acceptEightBits(std::vector<Check>& checks, const PreparedReferenceDescription& reference)
{
    if (reference.bitsPerComponent != 16)
        return;
    // The prefix matches both texts that bitDepthCheck writes for eight bits, "8" and "8 (palette
    // entries)". An unset actual value is skipped.
    for (Check& depth : checks)
        if (depth.check == Identifier::bitDepth && depth.outcome == CheckOutcome::failed && depth.actual &&
            depth.actual->starts_with("8")) {
            // Only the outcome and the detail change. Expected 16 and actual 8 stay in the
            // finding, so the stored depth remains visible.
            depth.outcome = CheckOutcome::passed;
            depth.detail = std::string(OutputVerifier::keptInEightBits);
        }
}

// A grey file of 1, 2 or 4 bits holds levels that an 8- or 16-bit reference
// only repeats (a retained low-bit source, or the lossless writer's low-bit
// form of grey whose every value those bits hold); once its pixels, widened,
// are found identical, its depth is no fault.
constexpr std::string_view keptInFewerBits =
    "Stored in fewer bits: the grey levels of the reference fit them, and the pixels read back are identical.";

// Handles the depths below eight; a 16-bit reference kept in 8 bits is the task of
// acceptEightBits.
void acceptFewerGreyBits(std::vector<Check>& checks, const PreparedReferenceDescription& reference,
                         const SourceInspection& inspection)
{
    const auto& model = inspection.colourModel.knownValue();
    // Indexed files are left out because their depth was judged by the palette entries, and an
    // unknown colour model is no evidence of a grey file.
    if ((reference.bitsPerComponent != 8 && reference.bitsPerComponent != 16) || !model ||
        *model != platform::colourModelName::gray || inspection.isIndexed)
        return;
    // For example, an 8-bit reference stored as 4-bit grey has expected "8" and actual "4" and
    // becomes a pass, whereas actual "8" against 16 is not matched here. An unset actual value
    // equals none of the three.
    for (Check& depth : checks)
        if (depth.check == Identifier::bitDepth && depth.outcome == CheckOutcome::failed &&
            (depth.actual == "1" || depth.actual == "2" || depth.actual == "4")) {
            depth.outcome = CheckOutcome::passed;
            depth.detail = std::string(keptInFewerBits);
        }
}

// A lossless file may keep an RGB reference whose every pixel is neutral as
// grey; once its pixels, read as neutrals, are found identical (and the profile
// check has compared its grey space with the reference's neutrals), its colour
// model is no fault.
void acceptGrey(std::vector<Check>& checks, const PreparedReferenceDescription& reference)
{
    // Covers one direction only, an RGB reference stored as grey. Any other change of colour model
    // remains a failure.
    if (reference.colourModel != platform::colourModelName::rgb)
        return;
    for (Check& model : checks)
        if (model.check == Identifier::colourModel && model.outcome == CheckOutcome::failed &&
            model.actual == platform::colourModelName::gray) {
            model.outcome = CheckOutcome::passed;
            model.detail = std::string(OutputVerifier::keptAsGrey);
        }
}

std::optional<MetadataVerification> verifyMetadata(const platform::SharedBytes& bytes,
                                                   const std::optional<OutputMetadata>& plan)
{
    // No result here means that nothing was asked for, which is different from a check that found
    // no fault.
    if (!plan)
        return std::nullopt;
    // Reads from the raw bytes, so it also works for an output that could not be opened.
    const MetadataInspection found = metadataInspector::readMetadata(std::span<const std::uint8_t>(*bytes));
    return metadataPlanner::verifyItems(found.items, found.hasThumbnail, *plan);
}

// The same read from the output's image source where its opening made one:
// neither a copy of the bytes nor a second walk of the file.
std::optional<MetadataVerification> verifyMetadata(const OpenedSource& opened, const platform::SharedBytes& bytes,
                                                   const std::optional<OutputMetadata>& plan)
{
    // Falls back to the bytes when opening made no image source; without a plan the other overload
    // returns no result.
    if (!plan || !opened.imageSource)
        return verifyMetadata(bytes, plan);
    const MetadataInspection found = metadataInspector::inspect(*opened.imageSource);
    return metadataPlanner::verifyItems(found.items, found.hasThumbnail, *plan);
}

// An assessment's measurements and classification judged by another policy, or by none.
QualityAssessment judgedAgain(const QualityAssessment& measured, const std::optional<QualityPolicy>& policy)
{
    // Starts from an empty assessment and leaves out the policy and checks of the earlier one, so
    // a verdict reached during the search cannot carry over. Without a policy no checks are
    // computed.
    QualityAssessment assessment;
    assessment.measurements = measured.measurements;
    assessment.content = measured.content;
    assessment.policy = policy;
    if (policy)
        assessment.checks = QualityCheck::checks(assessment.measurements, *policy);
    return assessment;
}

// The verification of an output its own inspection could not open: that one
// check failed, nothing else attempted, its metadata still read against the plan.
OutputVerification unreadable(const EngineError& error, ExactPixelVerification::Requirement requirement,
                              const std::optional<ICCProfileSummary>& expectedProfile,
                              const platform::SharedBytes& bytes, const std::optional<OutputMetadata>& metadataPlan)
{
    // Shared by both entry points. The structural verdict is set to false by hand because the
    // default is true and no list is evaluated on this path.
    OutputVerification verification;
    verification.structural.passed = false;
    verification.structural.checks = {
        Check{Identifier::fileReadable, CheckOutcome::failed, std::nullopt, std::nullopt, error.message()}};
    // The requirement is kept although nothing was compared, so a lossless output also shows an
    // exact comparison that was due and not made.
    verification.exactPixels = {requirement, ExactPixelVerification::Outcome::notAttempted,
                                std::string(OutputVerifier::notReadable), std::nullopt};
    // Only the expected profile is filled in here; verify adds an outcome and the intentional
    // conversion to it afterwards.
    verification.profile.expected = expectedProfile;
    verification.perceptual = PerceptualVerification::notAssessed;
    verification.metadata = verifyMetadata(bytes, metadataPlan);
    return verification;
}

// The structural checks every verification starts with: the output read, not
// empty, of the encoder's format and one picture.
void appendOpeningChecks(std::vector<Check>& checks, const SourceInspection& inspection, const AppliedEncoding& applied)
{
    // Passes by having got this far: an output that failed to open is handled by unreadable.
    checks.push_back(check(Identifier::fileReadable, false));
    checks.push_back(check(Identifier::nonEmptyFile, inspection.fileSizeBytes < 1, "> 0 bytes",
                           numberText::integer(inspection.fileSizeBytes) + " bytes"));
    // An unrecognised format fails too, and is tested first so that the empty value is not read.
    // What counts is the format the encoder reports, not the file name.
    checks.push_back(check(Identifier::format, !inspection.format || *inspection.format != applied.encoder.format,
                           std::string(uniformTypeIdentifier(applied.encoder.format)), inspection.typeIdentifier));
    // Zero frames fail as well as several.
    checks.push_back(
        check(Identifier::singleFrame, inspection.frameCount != 1, "1", numberText::integer(inspection.frameCount)));
}

} // namespace

// The steps build on each other: the dimensions decide whether to decode, the decoded image feeds
// the profile and both pixel verifications, and the exact outcome may revise the structural list.
// Moving a step means checking what it reads from earlier ones.
OutputVerification OutputVerifier::verify(const platform::SharedBytes& bytes, const std::string& fileName,
                                          const PreparedReference& reference, const AppliedEncoding& applied,
                                          const ResourceLimits& limits, const PerceptualAssessmentRequest& perceptual,
                                          const std::optional<OutputMetadata>& metadataPlan,
                                          const MeasuredCandidate* measured) const
{
    const PreparedReferenceDescription& description = reference.description;
    const auto requirement = requirementOf(applied);
    const bool lossless = applied.compression.isLossless();
    OutputVerification verification;

    std::optional<OpenedSource> opened;
    try {
        opened = inspector_.open(bytes, fileName);
    } catch (const EngineError& error) {
        // Nothing further can run without an inspection, so the result is completed and returned
        // here. The intentional conversion is still recorded, since it comes from the reference
        // and not from the output.
        verification = unreadable(error, requirement, description.iccProfile, bytes, metadataPlan);
        verification.profile.outcome = ProfileVerification::Outcome::notAvailable;
        verification.profile.intentionalConversion = intentionalConversion(description);
        return verification;
    }
    const SourceInspection& inspection = opened->inspection;

    // The structural checks, in order.
    std::vector<Check>& checks = verification.structural.checks;
    appendOpeningChecks(checks, inspection, applied);
    const PixelSize& encoded = inspection.encodedPixelSize;
    // Width is compared with width and height with height, whatever the orientation tag says: a
    // 400 by 300 reference stored as 300 by 400 fails.
    const bool dimensionsFailed =
        encoded.width != description.pixelSize.width || encoded.height != description.pixelSize.height;
    checks.push_back(check(Identifier::pixelDimensions, dimensionsFailed, description.pixelSize.description(),
                           encoded.description()));
    // Needs the result of the dimension check, so it has to follow it.
    Decoding decoding = decode(*opened, dimensionsFailed, limits);
    checks.push_back(decoding.check);
    // An orientation that is not known compares as 1.
    const std::int64_t orientation = inspection.orientation.knownValue().value_or(1);
    checks.push_back(check(Identifier::orientation, orientation != description.orientationTag,
                           numberText::integer(description.orientationTag), numberText::integer(orientation)));
    checks.push_back(transparencyCheck(reference, inspection));
    checks.push_back(bitDepthCheck(description, inspection));
    const auto& colourModel = inspection.colourModel.knownValue();
    // A colour model that is not known fails, and with no actual text it cannot be accepted as
    // grey later.
    checks.push_back(check(Identifier::colourModel, !colourModel || *colourModel != description.colourModel,
                           description.colourModel, colourModel));

    // The colour profile, through the decoded output's space or image 0's.
    platform::ColourSpace::Ptr outputSpace = decoding.image ? decoding.image->colourSpace() : nullptr;
    // Without a decoded image the space may still be had from the image source, so that the
    // profile can be judged even when decoding was refused or failed.
    if (!outputSpace && opened->imageSource) {
        try {
            if (const auto frame = opened->imageSource->imageAtIndex0())
                outputSpace = frame->colourSpace;
        } catch (const std::exception&) {
            // An error here costs only the colour space; the evaluation then runs with none for
            // the output.
            outputSpace = nullptr;
        }
    }
    verification.profile =
        ProfileVerification::evaluate(description.iccProfile, inspection.embeddedICCProfile,
                                      reference.image.colourSpace(), outputSpace, intentionalConversion(description));
    // Stops a cancelled run before the comparison of all pixels.
    Cancellation::check();

    // Exact pixels.
    using ExactOutcome = ExactPixelVerification::Outcome;
    if (!lossless) {
        // The reason is recorded so that the absence of a comparison is explained in the result.
        verification.exactPixels = {requirement, ExactOutcome::notApplicable, std::string(lossyNotExact), std::nullopt};
    } else if (!decoding.image) {
        // Uses the reason that decode gave, such as the memory limit.
        verification.exactPixels = {requirement, ExactOutcome::notAttempted, decoding.missingReason, std::nullopt};
    } else {
        // The reference comes first and the output second. The full comparison is kept in the
        // result, along with its reason.
        const PixelComparison comparison = losslessReduction::compare(reference.image, *decoding.image);
        const auto outcome = [&] {
            switch (comparison.outcome) {
            case PixelComparison::Outcome::identical:
                return ExactOutcome::identical;
            case PixelComparison::Outcome::visiblyIdentical:
                return ExactOutcome::visiblyIdentical;
            case PixelComparison::Outcome::different:
                return ExactOutcome::different;
            case PixelComparison::Outcome::notComparable:
                // Leaves the switch for the return below, which gives notComparable, so every path
                // of the lambda returns a value.
                break;
            }
            return ExactOutcome::notComparable;
        }();
        verification.exactPixels = {requirement, outcome, comparison.reason, comparison};
        // Visibly identical is not enough here. A 16-bit reference stored in 8 bits with only
        // visibly identical pixels keeps its failed bitDepth check, and the structural verdict
        // fails with it.
        if (outcome == ExactOutcome::identical) {
            acceptEightBits(checks, description);
            acceptFewerGreyBits(checks, description, inspection);
            acceptGrey(checks, description);
        }
    }

    // Perceptual quality, for lossy encodings whose request asks for it.
    using Request = PerceptualAssessmentRequest::Case;
    // Lossless outputs are settled by the exact comparison, so a perceptual request has no effect
    // on them.
    if (lossless || perceptual.kind == Request::none) {
        verification.perceptual = PerceptualVerification::notAssessed;
    } else if (!decoding.image) {
        // An enforced policy cannot be met without an image, so it fails; a request that only
        // measures has nothing to report.
        verification.perceptual =
            perceptual.kind == Request::enforce ? PerceptualVerification::failed : PerceptualVerification::notAssessed;
    } else {
        Cancellation::check();
        // A request that only measures passes no policy on, so its assessment holds figures
        // without checks.
        const std::optional<QualityPolicy> policy =
            perceptual.kind == Request::enforce ? perceptual.policy : std::optional<QualityPolicy>();
        // Equal bytes decode to the same picture, so the earlier measurements hold for this output
        // and the costly assessment is saved. One differing byte leads to a fresh measurement.
        if (measured && std::ranges::equal(measured->bytes, *bytes))
            verification.quality = judgedAgain(measured->assessment, policy);
        else
            verification.quality = QualityAssessment::assess(*decoding.image, reference.image, policy);
        // When a policy is enforced, an assessment that gives no verdict counts as failed, not as
        // passed.
        if (perceptual.kind == Request::measure)
            verification.perceptual = PerceptualVerification::measured;
        else
            verification.perceptual = verification.quality->passed().value_or(false) ? PerceptualVerification::passed
                                                                                     : PerceptualVerification::failed;
    }

    // Taken only now because the acceptances above may have cleared failures; taken earlier, a
    // 16-bit reference kept losslessly in 8 bits would be rejected.
    verification.structural.passed = verification.structural.failedChecks().empty();
    // Copied into the result, because the inspection belongs to the opened source, which ends with
    // this call.
    verification.output = inspection;
    verification.metadata = verifyMetadata(*opened, bytes, metadataPlan);
    return verification;
}

// Fills the list with the same checks in the same order as verify, but takes the expected values
// from the source's inspection. The later acceptances of depth and grey do not apply: here any
// difference stays a failure.
OutputVerification OutputVerifier::verifyAgainstSource(const platform::SharedBytes& bytes, const std::string& fileName,
                                                       const SourceInspection& source,
                                                       const std::optional<ICCProfileSummary>& sourceProfile,
                                                       const AppliedEncoding& applied, bool pixelsIdentical,
                                                       const std::optional<OutputMetadata>& metadataPlan) const
{
    using ExactOutcome = ExactPixelVerification::Outcome;
    const auto requirement = requirementOf(applied);
    OutputVerification verification;
    std::optional<OpenedSource> opened;
    try {
        opened = inspector_.open(bytes, fileName);
    } catch (const EngineError& error) {
        // Returned as it is, without the additions that verify makes for its reference.
        return unreadable(error, requirement, sourceProfile, bytes, metadataPlan);
    }
    const SourceInspection& inspection = opened->inspection;

    std::vector<Check>& checks = verification.structural.checks;
    appendOpeningChecks(checks, inspection, applied);
    const PixelSize& expectedSize = source.encodedPixelSize;
    const PixelSize& encoded = inspection.encodedPixelSize;
    checks.push_back(check(Identifier::pixelDimensions,
                           encoded.width != expectedSize.width || encoded.height != expectedSize.height,
                           expectedSize.description(), encoded.description()));
    // Pixels found identical show that the output decodes. Otherwise the check is marked as
    // skipped, because nothing is decoded here to decide it.
    checks.push_back(pixelsIdentical ? check(Identifier::decodable, false)
                                     : Check{Identifier::decodable, CheckOutcome::notApplicable, std::nullopt,
                                             std::nullopt, std::string(comparedWithSource)});
    // Expected is the tag that was written, not the source's, as the two may differ. No written
    // tag counts as 1, and so does an unknown orientation of the output: a missing tag on both
    // sides passes.
    const std::int64_t tag = applied.orientationTagWritten.value_or(1);
    const std::int64_t orientation = inspection.orientation.knownValue().value_or(1);
    checks.push_back(check(Identifier::orientation, orientation != tag, numberText::integer(tag),
                           numberText::integer(orientation)));
    const auto alphaText = [](bool alpha) { return std::string(alpha ? "alpha channel" : "opaque"); };
    const bool sourceAlpha = source.hasAlpha.knownValue().value_or(false);
    const bool outputAlpha = inspection.hasAlpha.knownValue().value_or(false);
    // Only the presence of alpha is compared, in both directions. Unlike transparencyCheck, this
    // does not accept a dropped channel that was fully opaque.
    checks.push_back(
        check(Identifier::transparency, sourceAlpha != outputAlpha, alphaText(sourceAlpha), alphaText(outputAlpha)));
    const auto bitsText = [](const std::optional<std::int64_t>& bits) {
        return bits ? std::optional(numberText::integer(*bits)) : std::nullopt;
    };
    const auto& sourceBits = source.bitsPerComponent.knownValue();
    const auto& outputBits = inspection.bitsPerComponent.knownValue();
    // An unknown depth of the output fails even if the source's is unknown too. An unknown source
    // depth also fails against a known one, since an empty optional does not equal a value.
    checks.push_back(
        check(Identifier::bitDepth, !outputBits || outputBits != sourceBits, bitsText(sourceBits), bitsText(outputBits)));
    const auto& sourceModel = source.colourModel.knownValue();
    const auto& outputModel = inspection.colourModel.knownValue();
    // Same rule as for the depth: the output's model has to be known and equal to the source's.
    checks.push_back(check(Identifier::colourModel, !outputModel || outputModel != sourceModel, sourceModel, outputModel));
    // Can be taken at once, because no later step of this method changes the checks.
    verification.structural.passed = verification.structural.failedChecks().empty();

    // With no decoded images there are no colour spaces to pass, so the evaluation has only the
    // two profiles, and no conversion is given as a reason for a difference.
    verification.profile =
        ProfileVerification::evaluate(sourceProfile, inspection.embeddedICCProfile, nullptr, nullptr, std::nullopt);
    // No comparison is attached in either case, because only its result was handed in.
    verification.exactPixels =
        pixelsIdentical
            ? ExactPixelVerification{requirement, ExactOutcome::identical, std::nullopt, std::nullopt}
            : ExactPixelVerification{requirement, ExactOutcome::different, std::string(comparedWithSource), std::nullopt};
    verification.perceptual = PerceptualVerification::notAssessed;
    verification.output = inspection;
    verification.metadata = verifyMetadata(*opened, bytes, metadataPlan);
    return verification;
}

} // namespace veltrane
