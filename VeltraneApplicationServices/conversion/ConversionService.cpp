#include "VeltraneApplicationServices/conversion/ConversionService.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/system/MemoryBacking.h"
#include "VeltraneApplicationServices/conversion/EncodingStage.h"
#include "VeltraneApplicationServices/conversion/IsolationStage.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/conversion/StageClock.h"
#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/reports/VerificationVerdict.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"
#include "VeltraneEngine/quality/PlaneAllocator.h"
#include "VeltraneEngine/sources/BackgroundFrameCheck.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane {

ConversionService::ConversionService(CodecRegistry codecs, std::shared_ptr<const CodecCapabilityProviding> capabilities,
                                     std::shared_ptr<SubjectMaskProviding> maskProvider)
    : inspector(capabilities), decoder(ImageInspector(capabilities)), verifier(ImageInspector(capabilities)),
      registry(std::move(codecs)), masks(std::move(maskProvider))
{
}

EngineError ConversionService::unexpectedError(std::exception_ptr error)
{
    EngineError::Context context;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& thrown) {
        context = {{"reason", thrown.what()}};
    } catch (...) {
    }
    return EngineError(EngineError::Category::internalFailure, std::string(unexpectedErrorMessage), std::move(context));
}

namespace {

// The orientation that turns an upright image back into one stored with this
// tag: the quarter turns undo each other, the mirrors undo themselves.
std::int64_t inverseOrientation(std::int64_t orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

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

// One conversion under way: its result, the source's opening while a stage still
// needs it, and what an exit must undo or give back.
struct ConversionRun {
    ConversionRun(const ConversionRequest& request, const ConversionService::ProgressObserver& progress,
                  MemoryBudgeting* budget)
        : request(request), progress(progress), budget(budget), start(clock.clock.now())
    {
    }

    const ConversionRequest& request;
    const ConversionService::ProgressObserver& progress;
    MemoryBudgeting* const budget;
    const StageClock clock{};
    const platform::MonotonicClock::time_point start;
    ConversionResult result;
    // What the inspection read (the whole file when it is small) and the image
    // source the metadata is planned from.
    OpenedSource source;
    std::optional<MemoryBudgeting::Lease> lease;
    std::shared_ptr<OutputPublisher::StagedOutput> staged;

    // Waits for the memory of this working estimate, its wait added to the
    // timing memoryWait; with a budget only. A lease already held is given back
    // first: a route that turns out to need more than it was admitted for
    // waits again for all of it rather than hold part while it waits.
    void admit(const WorkingMemoryEstimate& estimate)
    {
        if (!budget)
            return;
        const auto waitStart = clock.clock.now();
        if (lease) {
            budget->release(*lease);
            lease.reset();
        }
        const std::int64_t bytes = budget->admissionBytes(estimate);
        lease = budget->acquire(bytes);
        result.timings.memoryWait =
            result.timings.memoryWait.value_or(0) + StageClock::seconds(clock.clock.now() - waitStart);
    }

    // Every stage is entered the same way: a cancelled conversion neither
    // announces the stage nor, once the observer has heard of it, starts it.
    void enter(ConversionStage stage) const
    {
        Cancellation::check();
        callHook(progress, ConversionProgress{stage, result.state});
        Cancellation::check();
    }

    // The body's value, its seconds written to the stage's timing; a body that
    // fails writes no time.
    template <typename Body> auto timed(std::optional<double> StageTimings::*timing, Body&& body)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            result.timings.*timing = clock.measure(body);
        } else {
            auto measured = clock.measure(body);
            result.timings.*timing = measured.seconds;
            return std::move(measured.value);
        }
    }
};

// The working memory of an output made without decoding the source whole: the
// source's rewrite and the checks that compare it with the source. None for a
// source whose encoded size has no area.
std::optional<WorkingMemoryEstimate> verificationOnlyMemory(const SourceInspection& inspection)
{
    const std::optional<std::int64_t> pixelCount =
        checked::multiply(inspection.encodedPixelSize.width, inspection.encodedPixelSize.height);
    return pixelCount ? workingMemoryModel::verificationOnlyEstimate(*pixelCount, inspection.bitsPerComponent.knownValue(),
                                                                     inspection.fileSizeBytes)
                      : std::nullopt;
}

// The source's damage check (BackgroundFrameCheck) made beside work that
// needs no verdict: a rewrite of the source and its staging. Once it is owed,
// its failure ranks before any other the conversion meets, as it would had
// the check been made first, alone.
class SourceDamageCheck {
public:
    // Starts the check of the whole source, once; a source whose frame 0 is
    // not checked (neither JPEG nor PNG) starts none.
    void start(const platform::SharedBytes& source)
    {
        if (check_)
            return;
        if (const std::optional<std::string> type = metadataStage::checkedType(source))
            check_.emplace(*type, source);
    }

    // Starts it where not started yet; from here on its verdict is owed.
    void owe(const platform::SharedBytes& source)
    {
        start(source);
        owed_ = true;
    }

    // Waits for the check; throws the damage it found.
    void wait()
    {
        if (check_)
            check_->wait();
    }

    // The owed check's failure, waited for; null when it passed or is not owed.
    [[nodiscard]] std::exception_ptr owedFailure() noexcept { return owed_ && check_ ? check_->failure() : nullptr; }

    // Stops a check still under way; its thread has ended when this returns.
    void stop() noexcept
    {
        check_.reset();
        owed_ = false;
    }

private:
    std::optional<BackgroundFrameCheck> check_;
    bool owed_ = false;
};

// What one route does between the stages both routes share. The shared
// skeleton (runRoute) holds the order; a route only fills in its own part.
class Route {
public:
    virtual ~Route() = default;
    // Right after the inspection, before validation is announced.
    virtual void sourceInspected(ConversionRun&) { }
    // The validating stage's body, timed by the route.
    virtual void validate(ConversionRun& run) = 0;
    // The working memory to wait for; asked only when there is a budget.
    virtual WorkingMemoryEstimate workingMemory(const ConversionRun& run) const = 0;
    // The output's bytes, made in the processing state under the route's own
    // stages; its encoding and byte count are recorded in the result. The bytes
    // live as long as the route.
    virtual const std::vector<std::uint8_t>& makeOutput(ConversionRun& run) = 0;
    // Whether the output made is left unwritten, the source standing as the
    // optimised file; asked right after makeOutput.
    virtual bool writesNothing(const ConversionRun&) const { return false; }
    // The failure when the staged file does not read back as the output.
    virtual std::string_view stagedBytesDifferMessage() const = 0;
    // Right after the staged file has read back as the output, before the
    // hook afterStaging hears of it: nothing staged is verified, shown to a
    // hook or published before the source's damage check has passed.
    void outputStaged() { damageCheck_.wait(); }
    // A failure the route still owes that ranks before the one the
    // conversion met, since without concurrent work it would have been met
    // first; null when there is none. Asked when the conversion fails.
    [[nodiscard]] std::exception_ptr earlierFailure() noexcept { return damageCheck_.owedFailure(); }
    // Whether the source is still the one hashed at the start, recorded in
    // sourceUnchanged; throws sourceChanged when it is not. Where the route
    // holds the bytes that were hashed, the file is compared with them
    // instead of hashed again.
    void checkSourceUnchanged(ConversionRun& run)
    {
        if (const platform::SharedBytes held = hashedSource())
            sourceStage::checkUnchanged(run.request.source, *held, run.result.sourceUnchanged);
        else
            sourceStage::checkUnchanged(run.request.source, *run.result.sourceSHA256, run.result.sourceUnchanged);
    }
    // The verifying stage's work after it is announced; throws unless verified.
    virtual void verify(ConversionRun& run, const OutputPublisher::StagedOutput& staged,
                        const OutputPublisher::Destination& destination, const std::string& outputDigest) = 0;
    // Whether a verified output is published; if not, its staging file goes.
    virtual bool publishes() const = 0;
    // Once the conversion has ended either way: no check outlives it, and
    // the route's working memory is freed.
    void end() noexcept
    {
        damageCheck_.stop();
        letGo();
    }

protected:
    // Frees what the route still holds of its working memory (the prepared
    // image, the output's bytes).
    virtual void letGo() noexcept = 0;
    // The source's bytes as they were hashed, where the route holds them.
    virtual platform::SharedBytes hashedSource() const { return nullptr; }

    SourceDamageCheck damageCheck_;
};

// The whole source for the stages that need it, once its memory has been
// admitted: the bytes the first read kept, or the file read again and checked
// against the digest. The opening is let go, so only the whole bytes stay.
platform::SharedBytes wholeSource(ConversionRun& run)
{
    platform::SharedBytes bytes = std::move(run.source.data);
    run.source = OpenedSource{};
    if (bytes)
        return bytes;
    return sourceStage::readUnchanged(run.request.source, *run.result.sourceSHA256, run.request.limits);
}

// The error exit of every route, called from inside its catch block: the
// staging file goes, the error is classified and the state settled by how far
// the conversion got, and whether the source is still the one hashed is known.
void recordFailure(ConversionRun& run, const OutputPublisher& publisher) noexcept
{
    ConversionResult& result = run.result;
    if (run.staged) {
        const OutputPublisher::StagedOutput& staged = *run.staged;
        publisher.removeStagingFile(staged.stagedName(), staged.identity(), *staged.destination());
        run.staged.reset();
    }
    try {
        throw;
    } catch (const EngineError& error) {
        result.error = error;
    } catch (...) {
        result.error = ConversionService::unexpectedError(std::current_exception());
    }
    const OutputState ending = result.error->category() == EngineError::Category::cancelled ? OutputState::cancelled
                               : result.state == OutputState::processing || result.state == OutputState::verified
                                   ? OutputState::failed
                                   : OutputState::blocked;
    result.state = ending;
    result.stateHistory.push_back(ending);
    if (!result.sourceUnchanged && result.sourceSHA256) {
        try {
            result.sourceUnchanged = sourceStage::hash(run.request.source) == *result.sourceSHA256;
        } catch (...) {
        }
    }
}

// The end of every exit of every route: the lease is returned only after the
// final report, so whoever waits on the budget hears of this output's end first,
// and only once the working memory is freed and back with the system. The heap
// keeps freed blocks for reuse (the search's candidates, one after another, each
// take blocks of the sizes the one before freed); what it still keeps when the
// conversion ends is memory the budget no longer counts, which a conversion
// admitted next would add to.
void finish(ConversionRun& run, Route& route, MemoryBudgeting* budget) noexcept
{
    run.result.timings.total = StageClock::seconds(run.clock.clock.now() - run.start);
    callHook(run.progress, ConversionProgress{ConversionStage::finished, run.result.state});
    route.end();
    run.source = OpenedSource{};
    if (budget && run.lease) {
        // The measurement's plane blocks this thread keeps would otherwise go
        // only when the thread ends, after the lease.
        PlaneBlockCache::release();
        platform::returnFreedHeapMemory();
        budget->release(*run.lease);
    }
}

// The stages every route shares, with the route's own filled in: the source
// read once (hashed, checked against the planned digest, inspected), validation,
// the wait for memory, the destination, the route's output, staging, verifying
// and publishing.
ConversionResult runRoute(const ConversionService& service, const ConversionRequest& request, MemoryBudgeting* budget,
                          const ConversionService::ProgressObserver& progress, Route& route) noexcept
{
    ConversionRun run(request, progress, budget);
    ConversionResult& result = run.result;
    try {
        run.enter(ConversionStage::inspecting);
        sourceStage::SourceRead read =
            run.timed(&StageTimings::hashSource, [&] { return sourceStage::read(request.source, request.limits); });
        result.sourceSHA256 = std::move(read.digest);
        const std::string& digest = *result.sourceSHA256;
        if (request.expectedSourceSHA256 && *request.expectedSourceSHA256 != digest)
            throw EngineError(EngineError::Category::sourceChanged,
                              std::string(ConversionService::changedSincePlanningMessage),
                              {{"issue", "changedSincePlanning"}});
        run.source = run.timed(&StageTimings::inspect,
                               [&] { return sourceStage::inspect(service.inspector, read, request.source); });
        result.source = run.source.inspection;
        result.warnings = result.source->warnings;
        route.sourceInspected(run);

        run.enter(ConversionStage::validating);
        route.validate(run);
        if (budget)
            run.admit(route.workingMemory(run));
        const auto opened = run.clock.measure([&] {
            return service.publisher.destination(request.destination, request.source,
                                                 request.createDestinationDirectory);
        });
        *result.timings.validate += opened.seconds;
        const OutputPublisher::Destination& destination = *opened.value;

        result.enter(OutputState::ready);
        result.enter(OutputState::processing);
        const std::vector<std::uint8_t>& output = route.makeOutput(run);
        if (route.writesNothing(run)) {
            // Nothing is staged, verified or published, and the destination's
            // name is never taken: the source, still the one hashed, is the file.
            run.timed(&StageTimings::publish, [&] { route.checkSourceUnchanged(run); });
            // The metadata report would describe a file that does not exist.
            result.metadata.reset();
            result.enter(OutputState::alreadyOptimised);
        } else {
            encodingStage::checkByteLimit(request, *result.encodedByteCount);
            const std::string outputDigest = fileDigest::sha256(output);

            run.enter(ConversionStage::staging);
            run.staged = run.timed(&StageTimings::stage, [&] { return service.publisher.stage(output, opened.value); });
            const OutputPublisher::StagedOutput& staged = *run.staged;
            // Equal bytes say what equal digests would; the output's digest is
            // kept as the read-back's for the checks before publication.
            if (!staged.readBackIs(output, outputDigest))
                throw EngineError(EngineError::Category::verificationFailed,
                                  std::string(route.stagedBytesDifferMessage()));
            route.outputStaged();
            callHook(service.hooks.afterStaging, FileURL::fromPath(staged.stagedURL()));

            run.enter(ConversionStage::verifying);
            route.verify(run, staged, destination, outputDigest);
            result.enter(OutputState::verified);

            if (!route.publishes()) {
                service.publisher.removeStagingFile(staged.stagedName(), staged.identity(), *staged.destination());
                run.staged.reset();
            } else {
                run.enter(ConversionStage::publishing);
                // Only a source that is still the one hashed at the start is published
                // from; a changed one leaves the staging file to the error exit.
                const OutputPublisher::Receipt receipt = run.timed(&StageTimings::publish, [&] {
                    route.checkSourceUnchanged(run);
                    return service.publisher.publish(staged, outputDigest, service.hooks.afterRename);
                });
                run.staged.reset();
                if (receipt.directoryMoved)
                    result.warnings.push_back({EngineWarning::Code::destinationFolderMoved,
                                               std::string(ConversionService::folderMovedMessage)});
                result.publication =
                    Publication{destination.fileURL().string(), static_cast<std::int64_t>(output.size()), outputDigest,
                                receipt.method};
                result.enter(OutputState::exported);
            }
        }
    } catch (...) {
        if (const std::exception_ptr earlier = route.earlierFailure()) {
            try {
                std::rethrow_exception(earlier);
            } catch (...) {
                recordFailure(run, service.publisher);
            }
        } else {
            recordFailure(run, service.publisher);
        }
    }
    finish(run, route, budget);
    return std::move(run.result);
}

// Decodes, prepares and encodes the image.
class EncodedRoute final : public Route {
public:
    explicit EncodedRoute(const ConversionService& service) : service_(service) { }

    // With a metadata policy the plan comes from the bytes that were hashed.
    void sourceInspected(ConversionRun& run) override
    {
        if (!run.request.metadata)
            return;
        metadataPlan_ =
            metadataStage::inspect(*run.request.metadata, *run.source.imageSource, run.request.encoding.format);
        run.result.warnings = metadataStage::planWarnings(std::move(run.result.warnings), *metadataPlan_);
    }

    void validate(ConversionRun& run) override
    {
        try {
            run.timed(&StageTimings::validate, [&] {
                validationStage::validate(run.request, *run.result.source, metadataPlan_, service_.registry,
                                          validation_);
            });
            run.result.plan = validation_.plan;
        } catch (...) {
            run.result.plan = validation_.plan;
            throw;
        }
        // A caller that observes the prepared reference or stops before
        // publishing (a preview) is shown the whole route.
        const ConversionService::Hooks& hooks = service_.hooks;
        if (!hooks.afterPreparing && !hooks.stopAfterVerification && run.source.imageSource &&
            encodingStage::rewriteOutrunsMaximumQuality(run.request, validation_, *run.result.source,
                                                        metadataPlan_ ? &*metadataPlan_ : nullptr,
                                                        run.source.imageSource->data()))
            rewriteMemory_ = verificationOnlyMemory(*run.result.source);
    }

    // Where the rewrite is certain to be the output, only what it needs.
    WorkingMemoryEstimate workingMemory(const ConversionRun&) const override
    {
        return rewriteMemory_ ? *rewriteMemory_ : validation_.plan->memory;
    }

    const std::vector<std::uint8_t>& makeOutput(ConversionRun& run) override
    {
        const ConversionRequest& request = run.request;
        ConversionResult& result = run.result;
        const std::string& digest = *result.sourceSHA256;

        if (rewriteMemory_) {
            run.enter(ConversionStage::encoding);
            platform::SharedBytes whole;
            std::optional<EncodedImage> rewritten = run.timed(&StageTimings::encode, [&] {
                whole = wholeSource(run);
                // Checked for damage while it is rewritten and staged, as
                // the metadata-only route checks its source.
                damageCheck_.owe(whole);
                return encodingStage::rewriteInsteadOfMaximumQuality(request, validation_, *result.source, digest,
                                                                     whole, result, *metadataPlan_,
                                                                     metadataStage::SourceCheck::byCaller);
            });
            if (rewritten) {
                rewriteSource_ = whole;
                encoded_ = std::move(*rewritten);
                encodingStage::recordOutcome(*encoded_, metadataPlan_, result);
                return encoded_->data;
            }
            // The rewrite cannot stand: the candidate is made after all, with
            // the memory the whole route needs, from a source that decodes.
            damageCheck_.wait();
            rewriteMemory_.reset();
            result.timings.encode.reset();
            run.source.data = std::move(whole);
            run.admit(validation_.plan->memory);
        }

        run.enter(ConversionStage::decoding);
        // Where preparation needs only the source's rows in reading order, they
        // are decoded while it is prepared and the whole decoded image never
        // exists; subject isolation needs the whole image first. The source's
        // bytes go once they are decoded.
        const GeometryPlan& geometry = validation_.plan->geometry;
        const EncoderDescriptor& encoder = validation_.encoder->descriptor();
        std::optional<DecodedSource> source = run.timed(&StageTimings::decode, [&] {
            return DecodedSource::decode(service_.decoder.open(wholeSource(run),
                                                               request.source.path().filename().string(),
                                                               request.limits, request.orientation),
                                         request.transform, geometry, encoder);
        });
        if (const auto& reference = request.transform.subjectMask) {
            source = DecodedSource(run.timed(&StageTimings::isolate, [&] {
                return isolationStage::approvedMask(source->image(), *reference, digest, service_.masks);
            }));
            result.isolation = isolationStage::report(*reference, request.transform, validation_.settings.format);
        }
        result.decodedBufferBytes = source->pixelBytes();

        run.enter(ConversionStage::preparing);
        prepared_ =
            run.timed(&StageTimings::prepare, [&] { return source->prepare(request.transform, geometry, encoder); });
        source.reset();
        callHook(service_.hooks.afterPreparing, *prepared_);
        PreparedReferenceDescription description = prepared_->description;
        description.source.sha256 = digest;
        for (const EngineWarning& warning : description.warnings)
            if (!metadataPlan_ || warning.code != EngineWarning::Code::metadataNotCarried)
                result.warnings.push_back(warning);
        result.preparedReference = std::move(description);

        run.enter(ConversionStage::encoding);
        encoded_ = run.timed(&StageTimings::encode, [&] {
            return encodingStage::encode(request, validation_, *prepared_, *result.source, digest, result,
                                         &selectedAssessment_, metadataPlan_ ? &*metadataPlan_ : nullptr);
        });
        encodingStage::recordOutcome(*encoded_, metadataPlan_, result);
        return encoded_->data;
    }

    bool writesNothing(const ConversionRun& run) const override
    {
        return encodingStage::writesNothing(run.request, run.result);
    }

    std::string_view stagedBytesDifferMessage() const override { return ConversionService::stagedBytesDifferMessage; }

    void verify(ConversionRun& run, const OutputPublisher::StagedOutput& staged,
                const OutputPublisher::Destination& destination, const std::string& outputDigest) override
    {
        if (rewriteMemory_) {
            verifyRewrite(run, staged, destination);
            return;
        }
        const ConversionRequest& request = run.request;
        ConversionResult& result = run.result;
        const auto optimisation = request.optimisation.perceptualOptimisation();
        // An encoder's best candidate published although it missed the policy is
        // measured, not judged again: its search already named what it missed.
        const bool belowPolicy =
            result.perceptualSearch && perceptualSearch::selectedBelowPolicy(*result.perceptualSearch);
        const PerceptualAssessmentRequest perceptual = !optimisation ? request.perceptual
                                                       : belowPolicy
                                                           ? PerceptualAssessmentRequest::measure()
                                                           : PerceptualAssessmentRequest::enforce(optimisation->policy);
        std::optional<OutputMetadata> expectedMetadata;
        if (metadataPlan_ && !encodingStage::tookPassthrough(result))
            expectedMetadata = metadataPlan_->output;
        const auto readBack = std::make_shared<const std::vector<std::uint8_t>>(staged.readBack());
        // A retained source carries the source's own profile, or none when the
        // source had none, and must decode to exactly the prepared pixels.
        const bool retained = result.retainedSource.has_value();
        std::optional<PreparedReference> retainedReference;
        if (retained) {
            retainedReference = *prepared_;
            PreparedReferenceDescription& description = retainedReference->description;
            description.iccProfile = result.source->embeddedICCProfile;
            // Kept unturned with its tag: the upright reference turned back is what it must decode to.
            if (validation_.retainedOrientationTag) {
                const std::int64_t orientation = result.source->orientation.knownValue().value_or(1);
                retainedReference->image = ImageDecoder::turnUpright(prepared_->image, inverseOrientation(orientation));
                description.pixelSize = {retainedReference->image.width(), retainedReference->image.height()};
                description.orientationTag = orientation;
            }
        }
        const PreparedReference& expected = retained ? *retainedReference : *prepared_;
        // The search's measurement of the selected candidate serves for the bytes
        // read back if they are that candidate's; the verifier compares them.
        std::optional<OutputVerifier::MeasuredCandidate> measured;
        if (selectedAssessment_)
            measured.emplace(OutputVerifier::MeasuredCandidate{encoded_->data, *selectedAssessment_});
        result.verification = run.timed(&StageTimings::verify, [&] {
            OutputVerification report =
                service_.verifier.verify(readBack, destination.fileName(), expected, encoded_->applied, request.limits,
                                         perceptual, expectedMetadata, measured ? &*measured : nullptr);
            // The verifier judged the bytes read back at staging. Unless the file still holds
            // exactly those, the verdict is about bytes that are no longer the output, and a
            // caller that stops here (a preview) would be handed bytes the file does not have.
            if (service_.publisher.digest(staged.descriptor(), static_cast<std::int64_t>(encoded_->data.size())) !=
                outputDigest)
                throw EngineError(EngineError::Category::verificationFailed,
                                  std::string(ConversionService::stagedBytesDifferMessage));
            return report;
        });
        verificationVerdict::apply(*result.verification, request.optimisation.isLossless() || retained);
        callHook(service_.hooks.afterVerification, std::span<const std::uint8_t>(*readBack));
    }

    bool publishes() const override { return !service_.hooks.stopAfterVerification; }

    // The source bytes the rewrite was made from were hashed when they were read.
    platform::SharedBytes hashedSource() const override { return rewriteSource_; }

    // A rewrite made without decoding the source whole is checked as the
    // metadata-only route checks its own, against the source rather than a
    // prepared reference: the source read again and still the one hashed, the
    // staged bytes' image data and pixels the source's, and their metadata what
    // the plan allows; a failure is named as that route names it. The
    // verification recorded says so, with the output's structure beside it.
    void verifyRewrite(ConversionRun& run, const OutputPublisher::StagedOutput& staged,
                       const OutputPublisher::Destination& destination)
    {
        ConversionResult& result = run.result;
        const std::vector<std::uint8_t>& output = staged.readBack();
        std::optional<PayloadComparison> payload;
        bool pixelsIdentical = false;
        result.verification = run.timed(&StageTimings::verify, [&] {
            // The bytes the rewrite was made from, hashed when they were read, are
            // compared with the file instead of a second copy of it.
            platform::SharedBytes source = rewriteSource_;
            if (source)
                sourceStage::checkSame(run.request.source, *source);
            else
                source = sourceStage::readUnchanged(run.request.source, *result.sourceSHA256);
            // Staged bytes that are the rewrite's keep the comparisons of its
            // image data and pixels made with these very source bytes, which
            // only a rewrite that kept both passed; others are compared again.
            const bool rewrittenBytes = std::ranges::equal(output, encoded_->data);
            payload = rewrittenBytes
                          ? PayloadComparison::identical
                          : metadataRewriter::comparePayload(*source, output, result.source->typeIdentifier);
            pixelsIdentical = rewrittenBytes || metadataRewriter::pixelsIdentical(*source, output);
            // The staged output lives through this call, so its bytes are lent, not copied.
            const platform::SharedBytes lent(std::shared_ptr<void>(), &output);
            return service_.verifier.verifyAgainstSource(lent, destination.fileName(), *result.source,
                                                         result.source->embeddedICCProfile, encoded_->applied,
                                                         pixelsIdentical, metadataPlan_->output);
        });
        result.metadata->payload = payload;
        result.metadata->pixelsIdentical = pixelsIdentical;
        const std::vector<std::string> failed = metadataStage::metadataOnlyFailures(
            payload, pixelsIdentical, result.verification->metadata.value_or(MetadataVerification{}));
        if (!failed.empty())
            throw EngineError(EngineError::Category::verificationFailed,
                              std::string(ConversionService::metadataOnlyRefusedMessage),
                              {{"failed", textJoining::joined(failed, ",")}});
        verificationVerdict::apply(*result.verification, true);
        callHook(service_.hooks.afterVerification, std::span<const std::uint8_t>(output));
    }

    void letGo() noexcept override
    {
        prepared_.reset();
        encoded_.reset();
        selectedAssessment_.reset();
        rewriteSource_.reset();
    }

private:
    const ConversionService& service_;
    std::optional<MetadataPlan> metadataPlan_;
    ValidationOutcome validation_;
    // Where maximum quality's candidate is certain to give way to the source's
    // rewrite, the rewrite's working memory: the rewrite is made first and the
    // source is not decoded whole.
    std::optional<WorkingMemoryEstimate> rewriteMemory_;
    // The whole source that rewrite was made from.
    platform::SharedBytes rewriteSource_;
    std::optional<PreparedReference> prepared_;
    std::optional<EncodedImage> encoded_;
    // The search's assessment of the candidate it selected, which encoded_ holds.
    std::optional<QualityAssessment> selectedAssessment_;
};

// Keeps the source's encoded image data and rewrites only its metadata.
class MetadataOnlyRoute final : public Route {
public:
    // The source's damage check, the longest part of this route, needs only
    // the whole source: where nothing waits for working memory and the first
    // read kept the whole file, it starts now, beside validation. A request
    // that validation refuses stops it unheard.
    void sourceInspected(ConversionRun& run) override
    {
        if (!run.budget && run.source.data)
            damageCheck_.start(run.source.data);
    }

    void validate(ConversionRun& run) override
    {
        plan_ = run.timed(&StageTimings::validate, [&] {
            return metadataStage::validateMetadataOnly(run.request, *run.result.source, *run.source.imageSource);
        });
    }

    WorkingMemoryEstimate workingMemory(const ConversionRun& run) const override
    {
        const auto estimate = verificationOnlyMemory(*run.result.source);
        if (!estimate)
            throw EngineError(EngineError::Category::resourceLimitExceeded,
                              std::string(ConversionService::memoryNotEstimatedMessage), {{"issue", "batchMemory"}});
        return *estimate;
    }

    const std::vector<std::uint8_t>& makeOutput(ConversionRun& run) override
    {
        ConversionResult& result = run.result;
        const SourceInspection& inspection = *result.source;
        result.warnings = metadataStage::planWarnings(std::move(result.warnings), *plan_);

        run.enter(ConversionStage::encoding);
        rewrite_ = run.timed(&StageTimings::encode, [&] {
            source_ = wholeSource(run);
            // The damage check runs while the output is made and staged, which
            // need no verdict; from here on its failure ranks before theirs,
            // as it would if it were made first. A refusal before here stands.
            damageCheck_.owe(source_);
            // A large source's inspection read no image data: only its whole bytes show what follows its picture.
            if (inspection.format == ImageFormat::jpeg)
                jpegTrailer::nameFromWholeFile(plan_->output, *source_);
            return metadataStage::rewrite(source_, *plan_, metadataRewriter::Formats::jpegAndPNG,
                                          metadataStage::SourceCheck::byCaller);
        });
        AppliedEncoding applied;
        applied.encoder = metadataStage::metadataOnlyEncoding(run.request.encoding.format);
        applied.compression = Compression::lossless();
        applied.parameters = {{"route", "metadataOnly"}};
        if (inspection.orientation.kind() == Determination<std::int64_t>::Case::known &&
            *inspection.orientation.knownValue() != 1)
            applied.orientationTagWritten = inspection.orientation.knownValue();
        applied.iccProfileEmbedded = inspection.embeddedICCProfile.has_value();
        result.encoding = std::move(applied);
        result.encodedByteCount = static_cast<std::int64_t>(rewrite_->data.size());
        return rewrite_->data;
    }

    std::string_view stagedBytesDifferMessage() const override
    {
        return ConversionService::stagedRewriteDiffersMessage;
    }

    // The bytes that were hashed are held from the rewrite on.
    platform::SharedBytes hashedSource() const override { return source_; }

    // The source is read again here, so a source changed since it was hashed is
    // refused before the output is judged against it.
    void verify(ConversionRun& run, const OutputPublisher::StagedOutput& staged, const OutputPublisher::Destination&,
                const std::string&) override
    {
        const auto [verification, report] = run.timed(&StageTimings::verify, [&] {
            return metadataStage::verifyRewritten(staged, run.request.source, source_, *run.result.source, *plan_,
                                                  *rewrite_);
        });
        run.result.metadata = report;
        const std::vector<std::string> failed =
            metadataStage::metadataOnlyFailures(rewrite_->payload, rewrite_->pixelsIdentical, verification);
        if (!failed.empty())
            throw EngineError(EngineError::Category::verificationFailed,
                              std::string(ConversionService::metadataOnlyRefusedMessage),
                              {{"failed", textJoining::joined(failed, ",")}});
    }

    // There is nothing a caller could inspect before publication that the source does not show.
    bool publishes() const override { return true; }

    void letGo() noexcept override
    {
        rewrite_.reset();
        source_.reset();
    }

private:
    std::optional<MetadataPlan> plan_;
    // The whole source as it was hashed, from the rewrite on.
    platform::SharedBytes source_;
    std::optional<MetadataRewrite> rewrite_;
};

} // namespace

ConversionResult ConversionService::convert(const ConversionRequest& request, MemoryBudgeting* budget,
                                            const ProgressObserver& progress) const noexcept
{
    if (request.metadataOnly)
        return convertMetadataOnly(request, budget, progress);
    EncodedRoute route(*this);
    return runRoute(*this, request, budget, progress, route);
}

ConversionResult ConversionService::convertMetadataOnly(const ConversionRequest& request, MemoryBudgeting* budget,
                                                        const ProgressObserver& progress) const noexcept
{
    MetadataOnlyRoute route;
    return runRoute(*this, request, budget, progress, route);
}

} // namespace veltrane
