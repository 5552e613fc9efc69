#include "VeltraneApplicationServices/conversion/ConversionService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/Sha256.h"
#include "VeltraneApplicationServices/conversion/EncodingStage.h"
#include "VeltraneApplicationServices/conversion/FileDigest.h"
#include "VeltraneApplicationServices/conversion/IsolationStage.h"
#include "VeltraneApplicationServices/conversion/StageClock.h"
#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneApplicationServices/conversion/VerificationVerdict.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"

namespace veltrane {

namespace {

// Large enough to keep system calls rare, small enough that each block is still
// in the cache when it is hashed.
constexpr std::size_t readBlock = 1 << 20;

class OpenSource {
public:
    explicit OpenSource(int descriptor) : descriptor_(descriptor) { }
    ~OpenSource() { ::close(descriptor_); }
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    int get() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

[[noreturn]] void throwSystemError(int errnoValue, const std::string& what)
{
    throw std::system_error(errnoValue, std::generic_category(), what);
}

EngineError sourceChanged()
{
    return EngineError(EngineError::Category::sourceChanged, std::string(ConversionService::sourceChangedMessage));
}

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
    if (!image)
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    return image;
}

ConversionService::MetadataPlan planFrom(const platform::SharedBytes& bytes, MetadataPolicy policy)
{
    const auto image = openImage(bytes, MetadataInspector::unreadableMessage);
    ConversionService::MetadataPlan plan;
    plan.inspection = MetadataInspector::inspect(*image);
    plan.output = MetadataPlanner::plan(image.get(), plan.inspection, policy);
    return plan;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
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

platform::SharedBytes ConversionService::readUnchangedSource(const FileURL& source, std::string_view sourceDigest)
{
    const std::filesystem::path path = source.path();
    // O_NONBLOCK so that a source swapped for a FIFO cannot hang the conversion.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        throwSystemError(errno, "open " + path.string());
    const OpenSource file(descriptor);
    struct ::stat status { };
    if (::fstat(file.get(), &status) != 0)
        throwSystemError(errno, "stat " + path.string());
    if (!S_ISREG(status.st_mode))
        throwSystemError(EINVAL, "not a regular file: " + path.string());

    // Sized once from the file's length and backed in one call rather than a
    // fault per page; a file that grows meanwhile still reads to its end (and
    // then fails the digest).
    const auto length = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(length);
    platform::populateForWriting(bytes->data(), bytes->capacity());
    bytes->resize(length);
    platform::Sha256 sha;
    std::size_t filled = 0;
    std::array<std::uint8_t, 1 << 16> beyond;
    for (;;) {
        // Past the expected length only a small buffer is offered, so the end of
        // the file costs no reallocation.
        const bool within = filled < bytes->size();
        std::uint8_t* into = within ? bytes->data() + filled : beyond.data();
        const std::size_t want = within ? std::min(readBlock, bytes->size() - filled) : beyond.size();
        const ssize_t count = ::read(file.get(), into, want);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwSystemError(errno, "read " + path.string());
        if (count == 0)
            break;
        const std::span<const std::uint8_t> got(into, static_cast<std::size_t>(count));
        sha.update(got);
        if (!within)
            bytes->insert(bytes->end(), got.begin(), got.end());
        filled += got.size();
    }
    bytes->resize(filled);
    if (sha.finishHex() != sourceDigest)
        throw sourceChanged();
    return bytes;
}

std::string ConversionService::hashSource(const FileURL& source) { return FileDigest::sha256(source.path()); }

SourceInspection ConversionService::inspect(const ImageInspector& inspector, const FileURL& source)
{
    return inspector.inspect(source.path());
}

std::shared_ptr<OutputPublisher::Destination> ConversionService::openDestination(const OutputPublisher& publisher,
                                                                                 const ConversionRequest& request)
{
    return publisher.destination(request.destination, request.source, request.createDestinationDirectory);
}

ConversionService::MetadataPlan ConversionService::validateMetadataOnly(const ConversionRequest& request,
                                                                        const SourceInspection& inspection,
                                                                        std::string_view sourceDigest)
{
    using Category = EngineError::Category;
    if (!request.metadata)
        throw EngineError(Category::invalidRequest, "Metadata-only output needs a metadata policy.",
                          {{"issue", "metadataPolicy"}});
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
    if (inspection.frameCount != 1)
        throw EngineError(Category::unsupportedFormat, "Animated and multi-frame images are not supported.",
                          {{"issue", "multiFrame"}});
    validationStage::checkByteLimit(request);

    MetadataPlan plan = planFrom(readUnchangedSource(request.source, sourceDigest), *request.metadata);
    validationStage::checkExtension(request.destination, format);
    return plan;
}

ConversionService::MetadataPlan ConversionService::inspectMetadata(MetadataPolicy policy, const FileURL& source,
                                                                   std::string_view sourceDigest)
{
    return planFrom(readUnchangedSource(source, sourceDigest), policy);
}

std::vector<EngineWarning> ConversionService::planMetadata(std::vector<EngineWarning> warnings,
                                                           const MetadataPlan& plan)
{
    std::erase_if(warnings,
                  [](const EngineWarning& warning) { return warning.code == EngineWarning::Code::metadataNotCarried; });

    std::int64_t count = 0;
    std::set<std::string> categories; // code-point order
    for (const MetadataItem& item : plan.output.notCarried) {
        // Provenance manifests have a warning of their own.
        if (item.name.starts_with("C2PA"))
            continue;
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
    if (plan.output.policy != MetadataPolicy::clean &&
        std::find(findings.begin(), findings.end(), MetadataInspector::unreadableMetadataWarning) != findings.end())
        warnings.push_back({EngineWarning::Code::metadataNotCarried, std::string(metadataUnreadableMessage)});
    if (!plan.inspection.provenance.empty())
        warnings.push_back({EngineWarning::Code::provenanceNotCarried, std::string(provenanceNotCarriedMessage)});
    return warnings;
}

MetadataRewrite ConversionService::rewriteMetadata(const FileURL& source, std::string_view sourceDigest,
                                                   const MetadataPlan& plan)
{
    const platform::SharedBytes bytes = readUnchangedSource(source, sourceDigest);
    MetadataRewrite rewrite;
    {
        const auto image = openImage(bytes, MetadataRewriter::unreadableMessage);
        rewrite.data = MetadataRewriter::rewriteMetadata(*image, plan.output);
        rewrite.payload = MetadataRewriter::comparePayload(*bytes, rewrite.data, image->typeIdentifier());
    }
    rewrite.pixelsIdentical = MetadataRewriter::pixelsIdentical(*bytes, rewrite.data);
    return rewrite;
}

std::shared_ptr<OutputPublisher::StagedOutput> ConversionService::stageRewritten(
    const OutputPublisher& publisher, const MetadataRewrite& rewrite,
    const std::shared_ptr<OutputPublisher::Destination>& destination)
{
    return publisher.stage(rewrite.data, destination);
}

std::pair<MetadataVerification, MetadataReport> ConversionService::verifyRewritten(
    const OutputPublisher::StagedOutput& staged, const FileURL& source, std::string_view sourceDigest,
    const SourceInspection& inspection, const MetadataPlan& plan)
{
    const platform::SharedBytes sourceBytes = readUnchangedSource(source, sourceDigest);
    const std::vector<std::uint8_t>& output = staged.readBack();

    MetadataReport report;
    report.payload = MetadataRewriter::comparePayload(*sourceBytes, output, inspection.typeIdentifier);
    report.pixelsIdentical = MetadataRewriter::pixelsIdentical(*sourceBytes, output);

    // The staged output lives through this call, so its bytes are lent, not copied.
    const platform::SharedBytes lent(std::shared_ptr<void>(), &output);
    const MetadataInspection outputInspection =
        MetadataInspector::inspect(*openImage(lent, MetadataInspector::unreadableMessage));
    MetadataVerification verification = MetadataPlanner::verify(outputInspection, plan.output);

    report.policy = plan.output.policy;
    report.route = MetadataReport::Route::metadataOnly;
    report.kept = plan.output.kept;
    report.removed = plan.output.removed;
    report.notCarried = plan.output.notCarried;
    report.provenance = plan.inspection.provenance;
    return {std::move(verification), std::move(report)};
}

OutputPublisher::Receipt ConversionService::publish(const OutputPublisher& publisher, const FileURL& source,
                                                    std::optional<bool>& sourceUnchanged, std::string_view sourceDigest,
                                                    const OutputPublisher::StagedOutput& staged,
                                                    std::string_view expectedDigest,
                                                    const OutputPublisher::PublishObserver& afterRename)
{
    const std::string digest = FileDigest::sha256(source.path());
    sourceUnchanged = digest == sourceDigest;
    if (!*sourceUnchanged)
        throw sourceChanged();
    return publisher.publish(staged, expectedDigest, afterRename);
}

EncoderDescriptor ConversionService::metadataOnlyEncoding(ImageFormat format)
{
    EncoderDescriptor descriptor;
    descriptor.id = std::string(metadataOnlyEncoderID);
    descriptor.name = "Metadata-only rewrite";
    descriptor.implementation = EncoderDescriptor::Implementation::engine;
    descriptor.version = "engine " + std::string(EngineInfo::version);
    descriptor.format = format;
    descriptor.supportsLossless = true;
    descriptor.supportsLossy = false;
    descriptor.bitDepths = {8, 16};
    descriptor.supportsAlpha = true;
    descriptor.supportsGrayscale = true;
    descriptor.embedsICCProfile = true;
    descriptor.writesOrientationTag = true;
    descriptor.maxPixelDimension = std::numeric_limits<std::int32_t>::max();
    descriptor.uncontrolledParameters = {};
    descriptor.internalMemoryFactorLossless = 0.0;
    descriptor.internalMemoryFactorLossy = 1.0;
    descriptor.searchesLosslessCandidates = false;
    descriptor.internalMemoryFixedBytesLossless = 0;
    return descriptor;
}

std::string ConversionService::backgroundStatement(const TransformRequest& transform, ImageFormat format)
{
    if (transform.flattenBackground && format == ImageFormat::jpeg)
        return "Flattened onto " + componentsText(*transform.flattenBackground) + ", as explicitly set.";
    if (const RGBColour* colour = transform.background.colourValue())
        return "Composited onto the canvas background " + componentsText(*colour) + ".";
    return "Transparency kept in the " + upperCase(rawValue(format)) + " output.";
}

ConversionService::ConversionService(CodecRegistry codecs, std::shared_ptr<const CodecCapabilityProviding> capabilities,
                                     std::shared_ptr<SubjectMaskProviding> maskProvider)
    : inspector(capabilities), decoder(ImageInspector(capabilities)), verifier(ImageInspector(capabilities)),
      registry(std::move(codecs)), masks(std::move(maskProvider))
{
}

void ConversionService::enterStage(ConversionStage stage, const ProgressObserver& progress, OutputState state)
{
    Cancellation::check();
    if (progress)
        progress(ConversionProgress{stage, state});
    Cancellation::check();
}

namespace {

// A hook observes; whatever it throws is not the conversion's failure.
template <typename Hook, typename... Arguments> void callHook(const Hook& hook, Arguments&&... arguments) noexcept
{
    if (!hook)
        return;
    try {
        hook(std::forward<Arguments>(arguments)...);
    } catch (...) {
    }
}

// The working values of one conversion that outlive a failure.
struct Conversion {
    ConversionResult result;
    std::optional<MemoryBudgeting::Lease> lease;
    std::shared_ptr<OutputPublisher::StagedOutput> staged;
};

// The error exit of both routes, called from inside their catch block: the
// staging file goes, the error is classified and the state settled by how far
// the conversion got, and whether the source is still the one hashed is known.
void recordFailure(Conversion& conversion, const OutputPublisher& publisher, const FileURL& source) noexcept
{
    ConversionResult& result = conversion.result;
    if (conversion.staged) {
        const OutputPublisher::StagedOutput& staged = *conversion.staged;
        publisher.removeStagingFile(staged.stagedName(), staged.identity(), *staged.destination());
        conversion.staged.reset();
    }
    try {
        throw;
    } catch (const EngineError& error) {
        result.error = error;
    } catch (...) {
        result.error =
            EngineError(EngineError::Category::internalFailure, std::string(ConversionService::unexpectedErrorMessage));
    }
    const OutputState ending = result.error->category() == EngineError::Category::cancelled ? OutputState::cancelled
                               : result.state == OutputState::processing || result.state == OutputState::verified
                                   ? OutputState::failed
                                   : OutputState::blocked;
    result.state = ending;
    result.stateHistory.push_back(ending);
    if (!result.sourceUnchanged && result.sourceSHA256) {
        try {
            result.sourceUnchanged = ConversionService::hashSource(source) == *result.sourceSHA256;
        } catch (...) {
        }
    }
}

// The end of every exit of both routes: the lease is returned only after the
// final report, so whoever waits on the budget hears of this output's end first.
void finish(Conversion& conversion, const StageClock& clock, platform::MonotonicClock::time_point start,
            const ConversionService::ProgressObserver& progress, MemoryBudgeting* budget) noexcept
{
    conversion.result.timings.total = StageClock::seconds(clock.clock.now() - start);
    callHook(progress, ConversionProgress{ConversionStage::finished, conversion.result.state});
    if (budget && conversion.lease)
        budget->release(*conversion.lease);
}

// The metadata-only route checks cancellation once, before the report.
void announce(ConversionStage stage, const ConversionService::ProgressObserver& progress, OutputState state)
{
    Cancellation::check();
    callHook(progress, ConversionProgress{stage, state});
}

} // namespace

// Both routes open a conversion the same way: the source's digest, checked against the one it was
// planned with, then its inspection, each timed.
void ConversionService::hashAndInspectSource(const ConversionRequest& request, const StageClock& clock,
                                             ConversionResult& result) const
{
    const auto hashed = clock.measure([&] { return hashSource(request.source); });
    result.timings.hashSource = hashed.seconds;
    result.sourceSHA256 = hashed.value;
    const std::string& digest = *result.sourceSHA256;
    if (request.expectedSourceSHA256 && *request.expectedSourceSHA256 != digest)
        throw EngineError(EngineError::Category::sourceChanged, std::string(changedSincePlanningMessage),
                          {{"issue", "changedSincePlanning"}});
    auto inspected = clock.measure([&] { return inspect(inspector, request.source); });
    result.timings.inspect = inspected.seconds;
    result.source = std::move(inspected.value);
    result.warnings = result.source->warnings;
}

ConversionResult ConversionService::convert(const ConversionRequest& request, MemoryBudgeting* budget,
                                            const ProgressObserver& progress) const noexcept
{
    if (request.metadataOnly)
        return convertMetadataOnly(request, budget, progress);
    const StageClock clock;
    const auto start = clock.clock.now();
    Conversion conversion;
    ConversionResult& result = conversion.result;
    try {
        enterStage(ConversionStage::inspecting, progress, result.state);
        hashAndInspectSource(request, clock, result);
        const std::string& digest = *result.sourceSHA256;
        const SourceInspection& inspection = *result.source;

        std::optional<MetadataPlan> metadataPlan;
        if (request.metadata) {
            metadataPlan = inspectMetadata(*request.metadata, request.source, digest);
            result.warnings = planMetadata(std::move(result.warnings), *metadataPlan);
        }

        enterStage(ConversionStage::validating, progress, result.state);
        ValidationOutcome validation;
        try {
            result.timings.validate = clock.measure(
                [&] { validationStage::validate(request, inspection, metadataPlan, registry, validation); });
            result.plan = validation.plan;
        } catch (...) {
            result.plan = validation.plan;
            throw;
        }

        if (budget) {
            const auto waitStart = clock.clock.now();
            const std::int64_t bytes = budget->policy().admissionBytes(validation.plan->memory);
            conversion.lease = budget->acquire(bytes);
            result.timings.memoryWait = StageClock::seconds(clock.clock.now() - waitStart);
        }

        const auto opened = clock.measure([&] { return openDestination(publisher, request); });
        *result.timings.validate += opened.seconds;
        const std::shared_ptr<OutputPublisher::Destination>& destination = opened.value;

        result.enter(OutputState::ready);
        result.enter(OutputState::processing);

        enterStage(ConversionStage::decoding, progress, result.state);
        auto decodedStage =
            clock.measure([&] { return decoder.decode(request.source.path(), request.limits, request.orientation); });
        result.timings.decode = decodedStage.seconds;
        std::optional<DecodedImage> decoded = std::move(decodedStage.value);
        if (const auto& reference = request.transform.subjectMask) {
            auto masked =
                clock.measure([&] { return isolationStage::approvedMask(*decoded, *reference, digest, masks); });
            decoded = std::move(masked.value);
            result.timings.isolate = masked.seconds;
            result.isolation = isolationStage::report(*reference, request.transform, validation.settings.format);
        }
        result.decodedBufferBytes = decoded->pixelBytes();

        enterStage(ConversionStage::preparing, progress, result.state);
        auto preparedStage = clock.measure([&] {
            return ImagePreparer::prepare(*decoded, request.transform, validation.plan->geometry,
                                          validation.encoder->descriptor());
        });
        result.timings.prepare = preparedStage.seconds;
        decoded.reset();
        const PreparedReference& prepared = preparedStage.value;
        callHook(hooks.afterPreparing, prepared);
        PreparedReferenceDescription description = prepared.description;
        description.source.sha256 = digest;
        for (const EngineWarning& warning : description.warnings)
            if (!metadataPlan || warning.code != EngineWarning::Code::metadataNotCarried)
                result.warnings.push_back(warning);
        result.preparedReference = std::move(description);

        enterStage(ConversionStage::encoding, progress, result.state);
        const auto encoded = clock.measure(
            [&] { return encodingStage::encode(request, validation, prepared, inspection, digest, result); });
        result.timings.encode = encoded.seconds;
        encodingStage::recordOutcome(encoded.value, metadataPlan, result);
        encodingStage::checkByteLimit(request, *result.encodedByteCount);
        const std::string encodedDigest = FileDigest::sha256(encoded.value.data);

        enterStage(ConversionStage::staging, progress, result.state);
        const auto stagedStage = clock.measure([&] { return publisher.stage(encoded.value.data, destination); });
        result.timings.stage = stagedStage.seconds;
        conversion.staged = stagedStage.value;
        const OutputPublisher::StagedOutput& staged = *conversion.staged;
        if (FileDigest::sha256(staged.readBack()) != encodedDigest)
            throw EngineError(EngineError::Category::verificationFailed, std::string(stagedBytesDifferMessage));
        callHook(hooks.afterStaging, FileURL::fromPath(staged.stagedURL()));

        enterStage(ConversionStage::verifying, progress, result.state);
        const auto optimisation = request.optimisation.perceptualOptimisation();
        const PerceptualAssessmentRequest perceptual =
            optimisation ? PerceptualAssessmentRequest::enforce(optimisation->policy) : request.perceptual;
        std::optional<OutputMetadata> expectedMetadata;
        if (metadataPlan && !encodingStage::tookPassthrough(result))
            expectedMetadata = metadataPlan->output;
        const auto readBack = std::make_shared<const std::vector<std::uint8_t>>(staged.readBack());
        const auto verified = clock.measure([&] {
            OutputVerification report =
                verifier.verify(readBack, destination->fileName(), prepared, encoded.value.applied, request.limits,
                                perceptual, expectedMetadata);
            // The verifier judged the bytes read back at staging. Unless the file still holds
            // exactly those, the verdict is about bytes that are no longer the output, and a
            // caller that stops here (a preview) would be handed bytes the file does not have.
            if (publisher.digest(staged.descriptor(), static_cast<std::int64_t>(encoded.value.data.size())) !=
                encodedDigest)
                throw EngineError(EngineError::Category::verificationFailed, std::string(stagedBytesDifferMessage));
            return report;
        });
        result.timings.verify = verified.seconds;
        result.verification = verified.value;
        verificationVerdict::apply(*result.verification, request.optimisation.isLossless());
        callHook(hooks.afterVerification, std::span<const std::uint8_t>(*readBack));

        result.enter(OutputState::verified);
        if (hooks.stopAfterVerification) {
            publisher.removeStagingFile(staged.stagedName(), staged.identity(), *staged.destination());
            conversion.staged.reset();
        } else {
            enterStage(ConversionStage::publishing, progress, result.state);
            const auto published = clock.measure([&] {
                return publish(publisher, request.source, result.sourceUnchanged, digest, staged, encodedDigest,
                               hooks.afterRename);
            });
            result.timings.publish = published.seconds;
            conversion.staged.reset();
            if (published.value.directoryMoved)
                result.warnings.push_back(
                    {EngineWarning::Code::destinationFolderMoved, std::string(folderMovedMessage)});
            result.publication =
                Publication{destination->fileURL().string(), static_cast<std::int64_t>(encoded.value.data.size()),
                            encodedDigest, published.value.method};
            result.enter(OutputState::exported);
        }
    } catch (...) {
        recordFailure(conversion, publisher, request.source);
    }
    finish(conversion, clock, start, progress, budget);
    return result;
}

ConversionResult ConversionService::convertMetadataOnly(const ConversionRequest& request, MemoryBudgeting* budget,
                                                        const ProgressObserver& progress) const noexcept
{
    const StageClock clock;
    const auto start = clock.clock.now();
    Conversion conversion;
    ConversionResult& result = conversion.result;
    try {
        announce(ConversionStage::inspecting, progress, result.state);
        hashAndInspectSource(request, clock, result);
        const std::string& digest = *result.sourceSHA256;
        const SourceInspection& inspection = *result.source;

        announce(ConversionStage::validating, progress, result.state);
        const auto validated = clock.measure([&] { return validateMetadataOnly(request, inspection, digest); });
        result.timings.validate = validated.seconds;
        const MetadataPlan& plan = validated.value;

        if (budget) {
            const auto waitStart = clock.clock.now();
            const std::optional<std::int64_t> pixelCount =
                checked::multiply(inspection.encodedPixelSize.width, inspection.encodedPixelSize.height);
            const auto estimate =
                pixelCount ? WorkingMemoryModel::verificationOnlyEstimate(
                                 *pixelCount, inspection.bitsPerComponent.knownValue(), inspection.fileSizeBytes)
                           : std::nullopt;
            if (!estimate)
                throw EngineError(EngineError::Category::resourceLimitExceeded, std::string(memoryNotEstimatedMessage),
                                  {{"issue", "batchMemory"}});
            conversion.lease = budget->acquire(budget->policy().admissionBytes(*estimate));
            result.timings.memoryWait = StageClock::seconds(clock.clock.now() - waitStart);
        }

        const auto opened = clock.measure([&] { return openDestination(publisher, request); });
        *result.timings.validate += opened.seconds;
        const std::shared_ptr<OutputPublisher::Destination>& destination = opened.value;
        result.warnings = planMetadata(std::move(result.warnings), plan);

        result.enter(OutputState::ready);
        result.enter(OutputState::processing);

        announce(ConversionStage::encoding, progress, result.state);
        const auto rewritten = clock.measure([&] { return rewriteMetadata(request.source, digest, plan); });
        result.timings.encode = rewritten.seconds;
        const MetadataRewrite& rewrite = rewritten.value;
        AppliedEncoding applied;
        applied.encoder = metadataOnlyEncoding(request.encoding.format);
        applied.compression = Compression::lossless();
        applied.parameters = {{"route", "metadataOnly"}};
        if (inspection.orientation.kind() == Determination<std::int64_t>::Case::known &&
            *inspection.orientation.knownValue() != 1)
            applied.orientationTagWritten = inspection.orientation.knownValue();
        applied.iccProfileEmbedded = inspection.embeddedICCProfile.has_value();
        result.encoding = std::move(applied);
        result.encodedByteCount = static_cast<std::int64_t>(rewrite.data.size());
        encodingStage::checkByteLimit(request, *result.encodedByteCount);
        const std::string rewrittenDigest = FileDigest::sha256(rewrite.data);

        announce(ConversionStage::staging, progress, result.state);
        const auto stagedStage = clock.measure([&] { return stageRewritten(publisher, rewrite, destination); });
        result.timings.stage = stagedStage.seconds;
        conversion.staged = stagedStage.value;
        const OutputPublisher::StagedOutput& staged = *conversion.staged;
        if (FileDigest::sha256(staged.readBack()) != rewrittenDigest)
            throw EngineError(EngineError::Category::verificationFailed, std::string(stagedRewriteDiffersMessage));
        callHook(hooks.afterStaging, FileURL::fromPath(staged.stagedURL()));

        announce(ConversionStage::verifying, progress, result.state);
        const auto verified =
            clock.measure([&] { return verifyRewritten(staged, request.source, digest, inspection, plan); });
        result.timings.verify = verified.seconds;
        result.metadata = verified.value.second;
        const std::vector<std::string> failed =
            metadataOnlyFailures(rewrite.payload, rewrite.pixelsIdentical, verified.value.first);
        if (!failed.empty()) {
            std::string list;
            for (const std::string& check : failed)
                list += (list.empty() ? "" : ",") + check;
            throw EngineError(EngineError::Category::verificationFailed, std::string(metadataOnlyRefusedMessage),
                              {{"failed", list}});
        }
        result.enter(OutputState::verified);

        // A verified metadata-only output is always published: there is nothing a
        // caller could inspect before publication that the source does not show.
        announce(ConversionStage::publishing, progress, result.state);
        const auto published = clock.measure([&] {
            return publish(publisher, request.source, result.sourceUnchanged, digest, staged, rewrittenDigest,
                           hooks.afterRename);
        });
        result.timings.publish = published.seconds;
        conversion.staged.reset();
        if (published.value.directoryMoved)
            result.warnings.push_back({EngineWarning::Code::destinationFolderMoved, std::string(folderMovedMessage)});
        result.publication =
            Publication{destination->fileURL().string(), static_cast<std::int64_t>(rewrite.data.size()),
                        rewrittenDigest, published.value.method};
        result.enter(OutputState::exported);
    } catch (...) {
        recordFailure(conversion, publisher, request.source);
    }
    finish(conversion, clock, start, progress, budget);
    return result;
}

std::vector<std::string> ConversionService::metadataOnlyFailures(std::optional<PayloadComparison> payload,
                                                                 bool pixelsIdentical,
                                                                 const MetadataVerification& verification)
{
    std::vector<std::string> failed;
    if (payload != PayloadComparison::identical)
        failed.push_back("payload:" + (payload ? std::string(rawValue(*payload)) : std::string("none")));
    if (!pixelsIdentical)
        failed.push_back("exactPixels");
    if (!verification.passed())
        failed.push_back("metadata");
    return failed;
}

} // namespace veltrane
