#pragma once
// The source's metadata through a conversion: what it carries and what the
// output will, the warnings that follow from that, and the whole route for
// requests that keep the source's encoded image data and change only its
// metadata (its refusals, the rewrite, the checks of the staged rewrite and
// the encoder it records). Every plan is made from exactly the bytes that
// were hashed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadata/MetadataVerification.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/metadata/PayloadComparison.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

// Made only when the request names a metadata policy, from exactly the source
// bytes that were hashed: what the source carries and what the output will.
struct MetadataPlan {
    MetadataInspection inspection;
    OutputMetadata output;

    friend bool operator==(const MetadataPlan&, const MetadataPlan&) = default;
};

namespace metadataStage {

inline constexpr std::string_view provenanceNotCarriedMessage =
    "The source carries signed provenance (C2PA). Veltrane does not validate it, and any change to the file "
    "would invalidate it, so it is not carried.";
// A source whose metadata the inspection could not read: what it holds is lost
// to any policy that would keep something.
inline constexpr std::string_view unreadableMessage =
    "The source's metadata could not be read, so what it holds is not carried.";
inline constexpr std::string_view tooLargeMessage =
    "The source's metadata is too large to read, so what it holds is not carried.";
inline constexpr std::string_view metadataOnlyEncoderID = "veltrane.metadata-only";

// The plan for the policy from the source bytes that were hashed, or from the
// image source their inspection opened, for an output of the format when known.
MetadataPlan inspect(MetadataPolicy policy, const platform::SharedBytes& sourceBytes);
MetadataPlan inspect(MetadataPolicy policy, const platform::ImageSource& source,
                     std::optional<ImageFormat> output = std::nullopt);

// The warnings less any earlier metadataNotCarried one, then one for kept items
// the output cannot carry (C2PA manifests aside) and one for signed provenance.
std::vector<EngineWarning> planWarnings(std::vector<EngineWarning> warnings, const MetadataPlan& plan);

// Refuses, at the first that applies: no policy, a source other than JPEG or
// PNG, another output format, any other work on the image, several frames.
// Then plans the metadata from the source bytes that were hashed and checks
// the destination's extension.
MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                  const platform::SharedBytes& sourceBytes);
MetadataPlan validateMetadataOnly(const ConversionRequest& request, const SourceInspection& inspection,
                                  const platform::ImageSource& source);

// Who checks the source's frame 0 for damage: the rewrite, before anything
// else, or the caller, who then puts that check's failure before any failure
// of the rewrite (as BackgroundFrameCheck lets it, checking meanwhile).
enum class SourceCheck { first, byCaller };

// The rewritten source with its payload and pixel comparisons. A source
// whose frame 0 does not decode is refused first with the decoder's damage
// error, as a conversion that decodes it would be.
MetadataRewrite rewrite(const platform::SharedBytes& sourceBytes, const MetadataPlan& plan,
                        metadataRewriter::Formats formats = metadataRewriter::Formats::jpegAndPNG,
                        SourceCheck check = SourceCheck::first);

// The type whose frame 0 that check decodes, or none where the rewrite checks nothing.
std::optional<std::string> checkedType(const platform::SharedBytes& sourceBytes);

// The staged bytes checked against the plan, and the metadata-only report.
// Passes no verdict: the pipeline refuses a failed verification or payload.
// The source is re-read and must still be the one that was hashed, or the
// comparisons would judge other bytes. Staged bytes that are the rewrite's
// (the pipeline compares their digests at staging) keep its pixel
// comparison; any others are compared again.
std::pair<MetadataVerification, MetadataReport> verifyRewritten(const OutputPublisher::StagedOutput& staged,
                                                                const FileURL& source, std::string_view sourceDigest,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten);
// The same where the caller holds the source bytes that were hashed: the
// source is re-read and compared with them byte for byte, which says what a
// second digest would.
std::pair<MetadataVerification, MetadataReport> verifyRewritten(const OutputPublisher::StagedOutput& staged,
                                                                const FileURL& source,
                                                                const platform::SharedBytes& hashedSource,
                                                                const SourceInspection& inspection,
                                                                const MetadataPlan& plan,
                                                                const MetadataRewrite& rewritten);

// The checks a metadata-only output failed, in reporting order: a payload that
// is not identical (or was not compared), differing pixels, failed metadata.
std::vector<std::string> metadataOnlyFailures(std::optional<PayloadComparison> payload, bool pixelsIdentical,
                                              const MetadataVerification& verification);

// The encoder recorded for every metadata-only output.
EncoderDescriptor metadataOnlyEncoding(ImageFormat format);

} // namespace metadataStage

} // namespace veltrane
