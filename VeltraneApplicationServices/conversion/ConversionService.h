#pragma once
// The conversion service: turns one conversion request into one verified,
// safely published output, or into a result that says why not.
//
// The work of each stage is a body that takes what it uses (the inspector, the
// publisher, the hook) and returns one value, so the pipeline only orders the
// bodies and decides what a failure means. Bodies never remove files and never
// retry; reading a source fails with std::system_error as the system reports it.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>
#include <span>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/conversion/ConversionPreview.h"
#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/MemoryBudgeting.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadata/MetadataVerification.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/metadata/PayloadComparison.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/sources/SourceInspection.h"
#include "VeltraneEngine/subject/SubjectMaskProviding.h"
#include "VeltraneEngine/verification/OutputVerifier.h"

namespace veltrane {

class ConversionService {
public:
    // Observation points of one conversion; none can fail it.
    struct Hooks {
        // The staging file, once written and read back unchanged.
        std::function<void(const FileURL&)> afterStaging;
        // The destination, right after the output got its final name.
        OutputPublisher::PublishObserver afterRename;
        std::function<void(const PreparedReference&)> afterPreparing;
        // The bytes read back from the staging file, after a verification that passed.
        std::function<void(std::span<const std::uint8_t>)> afterVerification;
        // A verified output is not published: the staging file is removed and the
        // result ends verified.
        bool stopAfterVerification = false;
    };
    using ProgressObserver = std::function<void(const ConversionProgress&)>;

    static constexpr std::string_view changedSincePlanningMessage =
        "The source changed after the export was planned; nothing was processed.";
    static constexpr std::string_view stagedBytesDifferMessage =
        "The staged file's bytes differ from the encoded output; nothing was published.";
    static constexpr std::string_view stagedRewriteDiffersMessage =
        "The staged file's bytes differ from the rewritten output; nothing was published.";
    static constexpr std::string_view metadataOnlyRefusedMessage =
        "The metadata-only output failed verification and was not published.";
    static constexpr std::string_view memoryNotEstimatedMessage = "This image's working memory cannot be estimated.";
    static constexpr std::string_view unexpectedErrorMessage = "An unexpected error ended the conversion.";
    // What an error that is no EngineError becomes: internalFailure with
    // unexpectedErrorMessage, keeping the error's own text, when it has one, as "reason".
    static EngineError unexpectedError(std::exception_ptr error);
    static constexpr std::string_view folderMovedMessage =
        "The destination folder was moved or replaced during processing; the output is in the original folder.";

    // The inspector, the decoder's and the verifier's all see the same codec capabilities.
    ConversionService(CodecRegistry registry, std::shared_ptr<const CodecCapabilityProviding> capabilities,
                      std::shared_ptr<SubjectMaskProviding> masks = nullptr);

    ImageInspector inspector;
    ImageDecoder decoder;
    OutputVerifier verifier;
    OutputPublisher publisher;
    CodecRegistry registry;
    std::shared_ptr<SubjectMaskProviding> masks; // none: no request naming a mask can be converted
    Hooks hooks;

    // One source into one verified, published output on the calling thread, or a
    // result that says why not. Never throws, never writes to the source, never
    // replaces a file and leaves no staging file behind. With a budget the
    // conversion waits for its memory before it opens the destination, and returns
    // it after the final progress report.
    ConversionResult convert(const ConversionRequest& request, MemoryBudgeting* budget = nullptr,
                             const ProgressObserver& progress = {}) const noexcept;

    // The route for requests that keep the source's encoded image data and change
    // only its metadata: nothing is decoded or encoded, the rewrite is verified
    // against the source and always published (stopAfterVerification, the
    // preparing and verification hooks do not apply). Same guarantees as convert.
    ConversionResult convertMetadataOnly(const ConversionRequest& request, MemoryBudgeting* budget = nullptr,
                                         const ProgressObserver& progress = {}) const noexcept;
    // The checks a metadata-only output failed, in reporting order: a payload that
    // is not identical (or was not compared), differing pixels, failed metadata.
    static std::vector<std::string> metadataOnlyFailures(std::optional<PayloadComparison> payload, bool pixelsIdentical,
                                                         const MetadataVerification& verification);

    // The request converted into a new private folder under `folder` by a copy of
    // this service that captures the prepared reference and the verified bytes
    // and stops after verification; the folder is removed whatever the outcome.
    // A source size of none, 0 or less leaves the summary to the inspection's.
    // Never throws; runs on the calling thread and its cancellation.
    ConversionPreview preview(const ConversionRequest& request, std::int64_t generation,
                              std::optional<std::int64_t> sourceBytes, const FileURL& folder) const noexcept;
    // The lossless PNG of a prepared reference, from the registry's lossless
    // encoder; the registry's and the encoder's errors pass through.
    static std::vector<std::uint8_t> encodeReferencePNG(const PreparedReference& reference,
                                                        const CodecRegistry& registry);
    // The folder and everything in it; errors are ignored.
    static void removePreviewFolder(const FileURL& folder) noexcept;
    static constexpr std::string_view previewFolderPrefix = "veltrane-preview-";

    // Made only when the request names a metadata policy, from exactly the source
    // bytes that were hashed: what the source carries and what the output will.
    struct MetadataPlan {
        MetadataInspection inspection;
        OutputMetadata output;

        friend bool operator==(const MetadataPlan&, const MetadataPlan&) = default;
    };

    // Every re-read of the source that finds other bytes than were hashed at the
    // start fails with this sentence and no context.
    static constexpr std::string_view sourceChangedMessage =
        "The source file changed during processing; nothing was published.";
    static constexpr std::string_view provenanceNotCarriedMessage =
        "The source carries signed provenance (C2PA). Veltrane does not validate it, and any change to the file "
        "would invalidate it, so it is not carried.";
    static constexpr std::string_view metadataOnlyEncoderID = "veltrane.metadata-only";
    // A source whose metadata the inspection could not read: what it holds is lost
    // to any policy that would keep something.
    static constexpr std::string_view metadataUnreadableMessage =
        "The source's metadata could not be read, so what it holds is not carried.";

    // The whole source file, read once into memory and hashed as it arrives;
    // sourceChanged unless its digest is sourceDigest. A read failure is
    // std::system_error, a file that is no longer a regular file included.
    static platform::SharedBytes readUnchangedSource(const FileURL& source, std::string_view sourceDigest);

    // The source as a conversion first reads it: one read that gives the digest
    // every later re-read is compared with, and the bytes that are inspected,
    // planned from and decoded.
    struct SourceRead {
        std::string digest;
        // The whole file. Only its leading bytes when those are no image (the
        // rest is hashed, not kept), and none when it did not fit in memory.
        platform::SharedBytes bytes;
    };
    // Fails as hashSource does.
    static SourceRead readSource(const FileURL& source);

    // The digest every later re-read is compared with (1 MiB reads).
    static std::string hashSource(const FileURL& source);
    static SourceInspection inspect(const ImageInspector& inspector, const FileURL& source);
    // The inspection of the bytes that were read; bytes that did not fit in
    // memory cannot be read, as when the inspector reads the file itself.
    static SourceInspection inspect(const ImageInspector& inspector, const SourceRead& read, const FileURL& source);
    // The request's folder and name, opened for staging (creating the folder when asked).
    static std::shared_ptr<OutputPublisher::Destination> openDestination(const OutputPublisher& publisher,
                                                                         const ConversionRequest& request);

    // The encoded route's metadata plan, from the source bytes that were hashed:
    // read again and checked against the digest, or the very bytes hashed.
    static MetadataPlan inspectMetadata(MetadataPolicy policy, const FileURL& source, std::string_view sourceDigest);
    static MetadataPlan inspectMetadata(MetadataPolicy policy, const platform::SharedBytes& sourceBytes);
    // The warnings less any earlier metadataNotCarried one, then one for kept items
    // the output cannot carry (C2PA manifests aside) and one for signed provenance.
    static std::vector<EngineWarning> planMetadata(std::vector<EngineWarning> warnings, const MetadataPlan& plan);

    // Refuses, at the first that applies: no policy, a source other than JPEG or
    // PNG, another output format, any other work on the image, several frames.
    // Then plans the metadata from the source bytes that were hashed and checks
    // the destination's extension.
    static MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                             std::string_view sourceDigest);
    static MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                             const platform::SharedBytes& sourceBytes);
    // The rewritten source with its payload and pixel comparisons.
    static MetadataRewrite rewriteMetadata(const FileURL& source, std::string_view sourceDigest,
                                           const MetadataPlan& plan);
    static MetadataRewrite rewriteMetadata(const platform::SharedBytes& sourceBytes, const MetadataPlan& plan);
    static std::shared_ptr<OutputPublisher::StagedOutput> stageRewritten(
        const OutputPublisher& publisher, const MetadataRewrite& rewrite,
        const std::shared_ptr<OutputPublisher::Destination>& destination);
    // The staged bytes checked against the plan, and the metadata-only report.
    // Passes no verdict: the pipeline refuses a failed verification or payload.
    // The source is re-read and must still be the one that was hashed, or the
    // comparisons would judge other bytes.
    static std::pair<MetadataVerification, MetadataReport> verifyRewritten(const OutputPublisher::StagedOutput& staged,
                                                                           const FileURL& source,
                                                                           std::string_view sourceDigest,
                                                                           const SourceInspection& inspection,
                                                                           const MetadataPlan& plan);

    // Hashes the source again, records in sourceUnchanged whether it still is the
    // one hashed at the start, and only then publishes (expectedDigest: the staged
    // bytes' digest) or fails with sourceChanged, leaving the staging file to the
    // pipeline. The publisher's receipt and errors pass through.
    static OutputPublisher::Receipt publish(const OutputPublisher& publisher, const FileURL& source,
                                            std::optional<bool>& sourceUnchanged, std::string_view sourceDigest,
                                            const OutputPublisher::StagedOutput& staged,
                                            std::string_view expectedDigest,
                                            const OutputPublisher::PublishObserver& afterRename);

    // The encoder recorded for every metadata-only output.
    static EncoderDescriptor metadataOnlyEncoding(ImageFormat format);
    // What became of transparency, for the isolation report.
    static std::string backgroundStatement(const TransformRequest& transform, ImageFormat format);
};

} // namespace veltrane
