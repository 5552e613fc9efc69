#pragma once
// The conversion service: turns one conversion request into one verified,
// safely published output, or into a result that says why not.
//
// The stages below it (source, metadata, validation, isolation, encoding) are
// bodies that take what they use and return one value, so the service only
// orders them and decides what a failure means. Bodies never remove files and
// never retry; reading a source fails with std::system_error as the system
// reports it. Nothing below the service includes it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "VeltraneApplicationServices/conversion/ConversionProgress.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/MemoryBudgeting.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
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
};

} // namespace veltrane
