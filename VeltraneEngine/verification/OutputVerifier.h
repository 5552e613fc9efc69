#pragma once
// Verifies one written output, read back from its staging file, against the
// prepared reference it was encoded from: nothing is published unless this
// passes. Runs on the caller's thread and keeps no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "VeltraneEngine/verification/OutputVerification.h"
#include "VeltraneEngine/verification/PerceptualAssessmentRequest.h"

namespace veltrane {

class OutputVerifier {
public:
    explicit OutputVerifier(ImageInspector inspector) : inspector_(std::move(inspector)) { }

    // A candidate a quality search measured against this very reference: its
    // bytes and its assessment. When the output's bytes equal these, the
    // perceptual verification takes its measurements (and classification)
    // instead of measuring the decoded output again, judged by the
    // verification's own policy.
    struct MeasuredCandidate {
        std::span<const std::uint8_t> bytes;
        const QualityAssessment& assessment;
    };

    // Findings are recorded in the result. Throws the cancellation error, errors
    // of the inspection and the PNG structure check that are not EngineErrors,
    // and errors of the exact comparison, the non-opaque-region test, the
    // assessment and the metadata reading, unchanged.
    OutputVerification verify(const platform::SharedBytes& bytes, const std::string& fileName,
                              const PreparedReference& reference, const AppliedEncoding& applied,
                              const ResourceLimits& limits, const PerceptualAssessmentRequest& perceptual,
                              const std::optional<OutputMetadata>& metadataPlan = std::nullopt,
                              const MeasuredCandidate* measured = nullptr) const;

    // An output that keeps the source's image data (its metadata-only
    // rewrite), verified against the source instead of a prepared reference:
    // the structural checks compare the output's inspection with the source's
    // (the format written, its size, the orientation tag it was written with,
    // transparency, depth and colour model); whether it decodes, and to the
    // source's pixels, is what the comparison of the two files found
    // (pixelsIdentical), so it is not decoded again; its profile must be the
    // source's (sourceProfile: the one the source is read with, none when it
    // is read without one); its metadata is checked as verify checks it.
    // Throws as verify does.
    OutputVerification verifyAgainstSource(const platform::SharedBytes& bytes, const std::string& fileName,
                                           const SourceInspection& source,
                                           const std::optional<ICCProfileSummary>& sourceProfile,
                                           const AppliedEncoding& applied, bool pixelsIdentical,
                                           const std::optional<OutputMetadata>& metadataPlan) const;

    const ImageInspector& inspector() const noexcept { return inspector_; }

    // Texts of the verification.
    static constexpr std::string_view notReadable = "The output could not be read.";
    static constexpr std::string_view dimensionsDiffer =
        "Not decoded: the declared dimensions differ from the prepared reference.";
    static constexpr std::string_view overMemoryLimit =
        "Not decoded: the decoded output would exceed the memory limit.";
    static constexpr std::string_view notDecodedCompletely = "The output did not decode completely.";
    static constexpr std::string_view notDecoded = "The output did not decode.";
    static constexpr std::string_view keptInEightBits =
        "Stored in 8 bits: every sample of the 16-bit reference is an 8-bit value, and the pixels read back are "
        "identical.";
    static constexpr std::string_view keptAsGrey =
        "Stored as grey: every pixel of the RGB reference is neutral, and the pixels read back are identical.";
    static constexpr std::string_view comparedWithSource =
        "Not decoded: the output's image data was compared with the source's, whose pixels it does not keep.";
    static constexpr std::string_view lossyNotExact =
        "Lossy compression: decoded pixels are not expected to equal the prepared reference.";

private:
    ImageInspector inspector_;
};

} // namespace veltrane
