/*
 * Plans, performs and verifies a rewrite that changes a source's metadata and leaves its image
 * data alone. Validation refuses unsuitable requests before the source is opened, then inspects it
 * and builds the plan. The rewrite follows that plan and records its own payload comparison, pixel
 * verdict and inspection. Verification then first confirms that the source is unchanged, compares
 * the staged bytes with the rewrite, and reuses the recorded verdicts when they match. Further
 * helpers turn a plan into warnings, list failed checks and describe the route as an encoder.
 */
#include "VeltraneApplicationServices/conversion/MetadataStage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "Platform/system/PlatformError.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::metadataStage {

namespace {

// An image source over bytes already in memory, without copying them; bytes
// that are no image fail as the component that reads them would.
std::shared_ptr<const platform::ImageSource> openImage(const platform::SharedBytes& bytes,
                                                       std::string_view unreadableMessage)
{
    std::shared_ptr<const platform::ImageSource> image;
    try {
        image = platform::ImageSource::create(bytes);
    } catch (const platform::PlatformError&) {
    }
    // A PlatformError and a null image both arrive here, so callers see one invalidInput error
    // carrying the message they chose.
    if (!image)
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    return image;
}

} // namespace

namespace {
// The refusals, then the plan from the source that `source` opens only for a request that passes them.
MetadataPlan validatedPlan(const ConversionRequest& request, const SourceInspection& inspection,
                           const std::function<const platform::ImageSource&()>& source);
} // namespace

MetadataPlan inspect(MetadataPolicy policy, const platform::SharedBytes& sourceBytes)
{
    return inspect(policy, *openImage(sourceBytes, metadataInspector::unreadableMessage));
}

// The inspection comes first because the planner works from it; both stay in the returned plan,
// since the warnings and the final report read findings from the one and items from the other.
MetadataPlan inspect(MetadataPolicy policy, const platform::ImageSource& source, std::optional<ImageFormat> output)
{
    MetadataPlan plan;
    plan.inspection = metadataInspector::inspect(source);
    plan.output = metadataPlanner::plan(&source, plan.inspection, policy, output);
    return plan;
}

std::vector<EngineWarning> planWarnings(std::vector<EngineWarning> warnings, const MetadataPlan& plan)
{
    // Earlier warnings of this code are dropped before new ones are added, so a list that already
    // went through a previous plan does not state two different counts.
    std::erase_if(warnings,
                  [](const EngineWarning& warning) { return warning.code == EngineWarning::Code::metadataNotCarried; });

    std::int64_t count = 0;
    std::set<std::string> categories; // code-point order
    for (const MetadataItem& item : plan.output.notCarried) {
        // Provenance manifests have a warning of their own.
        if (item.name.starts_with("C2PA"))
            continue;
        // The count is per item while the set holds each category once: three items in two
        // categories read as "3 metadata item(s)" followed by two names.
        ++count;
        categories.emplace(rawValue(item.category));
    }
    if (count > 0) {
        warnings.push_back({EngineWarning::Code::metadataNotCarried,
                            numberText::integer(count) +
                                " metadata item(s) that the policy keeps cannot be written to the output (" +
                                textJoining::joined(categories, ", ") + "); see the metadata report."});
    }
    const auto& findings = plan.inspection.warnings;
    const auto found = [&](std::string_view warning) {
        return std::find(findings.begin(), findings.end(), warning) != findings.end();
    };
    // The inspector's findings reuse the metadataNotCarried code, so they too must be added after
    // the erase above. They are left out under the clean policy.
    if (plan.output.policy != MetadataPolicy::clean && found(metadataInspector::unreadableMetadataWarning))
        warnings.push_back({EngineWarning::Code::metadataNotCarried, std::string(unreadableMessage)});
    if (plan.output.policy != MetadataPolicy::clean && found(metadataInspector::metadataTooLargeWarning))
        warnings.push_back({EngineWarning::Code::metadataNotCarried, std::string(tooLargeMessage)});
    // Unlike the two findings above, this one does not depend on the policy.
    if (!plan.inspection.provenance.empty())
        warnings.push_back({EngineWarning::Code::provenanceNotCarried, std::string(provenanceNotCarriedMessage)});
    return warnings;
}

// The refusals in order, then the plan from the source's bytes, then the extension.
MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                  const platform::SharedBytes& sourceBytes)
{
    // Declared outside the callback so that it owns the image until validatedPlan returns; held
    // inside, the returned reference would dangle while the plan is being made.
    std::shared_ptr<const platform::ImageSource> image;
    return validatedPlan(request, inspection, [&]() -> const platform::ImageSource& {
        image = openImage(sourceBytes, metadataInspector::unreadableMessage);
        return *image;
    });
}

MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                  const platform::ImageSource& source)
{
    // The caller's image is lent as it is, so it only has to live through this call.
    return validatedPlan(request, inspection, [&]() -> const platform::ImageSource& { return source; });
}

namespace {

// Both overloads share this one order of refusals. `source` is called once, after the request
// checks, so a request refused by them never costs opening or parsing an image.
MetadataPlan validatedPlan(const ConversionRequest& request, const SourceInspection& inspection,
                           const std::function<const platform::ImageSource&()>& source)
{
    using Category = EngineError::Category;
    // This check also guards the dereference of the policy where the plan is made below.
    if (!request.metadata)
        throw EngineError(Category::invalidRequest, "Metadata-only output needs a metadata policy.",
                          {{"issue", "metadataPolicy"}});
    // An unknown format compares unequal to both values and is refused here as well, which makes
    // the dereference that follows valid.
    if (inspection.format != ImageFormat::jpeg && inspection.format != ImageFormat::png)
        throw EngineError(Category::invalidRequest, "Metadata-only rewriting supports JPEG and PNG sources.",
                          {{"issue", "metadataOnlyFormat"}});
    const ImageFormat format = *inspection.format;
    if (request.encoding.format != format)
        throw EngineError(Category::invalidRequest, "Metadata-only output keeps the source's format.",
                          {{"issue", "metadataOnlyFormat"}});
    // Measuring alone would not change the file, but it needs a decoded reference this route never makes.
    if (request.transform != TransformRequest::identity() || request.optimisation != OptimisationRequest::none() ||
        request.perceptual.kind != PerceptualAssessmentRequest::Case::none)
        throw EngineError(Category::invalidRequest,
                          "Metadata-only output cannot also resize, convert, optimise or assess the image.",
                          {{"issue", "metadataOnlyTransform"}});
    // A count of 0 is refused along with counts above 1, under the same issue.
    if (inspection.frameCount != 1)
        throw EngineError(Category::unsupportedFormat, "Animated and multi-frame images are not supported.",
                          {{"issue", "multiFrame"}});
    validationStage::checkByteLimit(request);

    MetadataPlan plan = inspect(*request.metadata, source());
    // Has to follow the inspection, which fills the output plan this call works on.
    jpegTrailer::keptByRewrite(plan.output);
    // Checked last, so a source that cannot be read is reported before a destination with the
    // wrong extension.
    validationStage::checkExtension(request.destination, format);
    return plan;
}

} // namespace

namespace {

// One test shared by checkedType and rewrite, so a caller that checks the source itself covers the
// same types that rewrite would have checked.
bool checksFrame0(std::string_view type)
{
    return type == platform::typeIdentifier::jpeg || type == platform::typeIdentifier::png;
}

} // namespace

// Gives the type only when the source's first frame is one to be checked. Bytes that cannot be
// identified and types outside that set both give none rather than an error.
std::optional<std::string> checkedType(const platform::SharedBytes& sourceBytes)
{
    std::optional<std::string> type;
    try {
        type = platform::ImageSource::typeIdentifierOf(*sourceBytes);
    } catch (const platform::PlatformError&) {
    }
    if (!type || !checksFrame0(*type))
        return std::nullopt;
    return type;
}

// Opens the source, optionally checks that its pixels decode, writes the new bytes, then compares
// image data and pixels with the source. Differences are recorded in the result instead of thrown,
// so the caller decides what to do with them.
MetadataRewrite rewrite(const platform::SharedBytes& sourceBytes, const MetadataPlan& plan,
                        metadataRewriter::Formats formats, SourceCheck check)
{
    MetadataRewrite rewritten;
    {
        const auto image = openImage(sourceBytes, metadataRewriter::unreadableMessage);
        // A source whose own pixels do not decode is named as every other
        // route names it, before its rewrite could be judged instead.
        const std::string& type = image->typeIdentifier();
        if (check == SourceCheck::first && checksFrame0(type))
            ImageDecoder::checkFrame0(type, image->data());
        // Created empty so that the rewriter has somewhere to put its inspection of the new bytes;
        // verification later uses it to avoid parsing them again.
        rewritten.inspection.emplace();
        rewritten.data = metadataRewriter::rewriteMetadata(*image, plan.output, formats, &*rewritten.inspection);
        rewritten.payload = metadataRewriter::comparePayload(*sourceBytes, rewritten.data, image->typeIdentifier());
    }
    // The block above has ended, so the opened image is released before this comparison. The
    // source is declared checked whatever `check` says: with SourceCheck::byCaller this verdict
    // holds only if the caller's own check succeeds.
    rewritten.pixelsIdentical =
        metadataRewriter::pixelsIdentical(*sourceBytes, rewritten.data, metadataRewriter::FirstDecodes::checked);
    return rewritten;
}

namespace {

// The staged bytes judged against source bytes known to be the ones hashed.
std::pair<MetadataVerification, MetadataReport> verifiedAgainst(const OutputPublisher::StagedOutput& staged,
                                                                const platform::SharedBytes& sourceBytes,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten);

} // namespace

std::pair<MetadataVerification, MetadataReport> verifyRewritten(const OutputPublisher::StagedOutput& staged,
                                                                const FileURL& source, std::string_view sourceDigest,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten)
{
    // Reads the source again and holds it to the digest, so the staged output is never judged
    // against a file that changed since it was hashed.
    return verifiedAgainst(staged, sourceStage::readUnchanged(source, sourceDigest), inspection, plan, rewritten);
}

std::pair<MetadataVerification, MetadataReport> verifyRewritten(const OutputPublisher::StagedOutput& staged,
                                                                const FileURL& source,
                                                                const platform::SharedBytes& hashedSource,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten)
{
    // Here the hashed bytes are still in memory: the file is compared with them, and those same
    // bytes then serve for the verification.
    sourceStage::checkSame(source, *hashedSource);
    return verifiedAgainst(staged, hashedSource, inspection, plan, rewritten);
}

namespace {

// Both callers must have established that `sourceBytes` are the hashed ones, because nothing here
// checks it again.
std::pair<MetadataVerification, MetadataReport> verifiedAgainst(const OutputPublisher::StagedOutput& staged,
                                                                const platform::SharedBytes& sourceBytes,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten)
{
    const std::vector<std::uint8_t>& output = staged.readBack();

    // The rewrite's payload and pixels were compared with these very source
    // bytes when it was made, and its bytes inspected: staged bytes that are
    // the rewrite's keep those verdicts, and only other bytes are compared,
    // decoded and parsed again.
    const bool rewrittenBytes = std::ranges::equal(output, rewritten.data);
    MetadataReport report;
    // The recorded verdict is reused only when the staged bytes equal the rewrite in length and
    // content; a single differing byte sends the payload and the pixels through a fresh
    // comparison.
    report.payload = rewrittenBytes
                         ? rewritten.payload
                         : metadataRewriter::comparePayload(*sourceBytes, output, inspection.typeIdentifier);
    report.pixelsIdentical =
        rewrittenBytes ? rewritten.pixelsIdentical : metadataRewriter::pixelsIdentical(*sourceBytes, output);

    MetadataVerification verification = [&] {
        // The inspection is optional, so matching bytes alone are not enough: without one, the
        // staged bytes are parsed as in the other case.
        if (rewrittenBytes && rewritten.inspection)
            return metadataPlanner::verify(*rewritten.inspection, plan.output);
        // The staged output lives through this call, so its bytes are lent, not copied.
        const platform::SharedBytes lent(std::shared_ptr<void>(), &output);
        // The lent pointer owns nothing and frees nothing. The image opened over it is a temporary
        // that ends with this statement, well before the staged bytes can go.
        return metadataPlanner::verify(
            metadataInspector::inspect(*openImage(lent, metadataInspector::unreadableMessage)), plan.output);
    }();

    // These lists repeat what the plan intended; whether the output really matches it is told by
    // the verification returned beside the report.
    report.policy = plan.output.policy;
    report.route = MetadataReport::Route::metadataOnly;
    report.kept = plan.output.kept;
    report.removed = plan.output.removed;
    report.notCarried = plan.output.notCarried;
    report.provenance = plan.inspection.provenance;
    return {std::move(verification), std::move(report)};
}

} // namespace

// An empty list means that the rewrite passed. The checks are independent, so several can fail
// together: no payload verdict and differing pixels, with the metadata verified, give
// "payload:none" and "exactPixels".
std::vector<std::string> metadataOnlyFailures(std::optional<PayloadComparison> payload, bool pixelsIdentical,
                                              const MetadataVerification& verification)
{
    std::vector<std::string> failed;
    // A missing comparison also differs from identical, so it counts as a failure and never as a
    // pass.
    if (payload != PayloadComparison::identical)
        failed.push_back("payload:" + (payload ? std::string(rawValue(*payload)) : std::string("none")));
    if (!pixelsIdentical)
        failed.push_back("exactPixels");
    if (!verification.passed())
        failed.push_back("metadata");
    return failed;
}

EncoderDescriptor metadataOnlyEncoding(ImageFormat format)
{
    // A rewrite of the metadata keeps the source's pixels as they are, so it can do what
    // publishing the source's own bytes can; only what it is called differs.
    EncoderDescriptor descriptor = passthroughPlanner::encoderDescriptor(format);
    // Only the id, name and version are replaced; the remaining fields stay as the passthrough
    // descriptor for this format set them.
    descriptor.id = std::string(metadataOnlyEncoderID);
    descriptor.name = "Metadata-only rewrite";
    descriptor.version = "engine " + std::string(engineInfo::version);
    return descriptor;
}

} // namespace veltrane::metadataStage
