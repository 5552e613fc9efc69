#pragma once
// Turns the prepared reference into the bytes that will be staged, verified and
// published: a plain encode, a lossless encode that gives way to the source's own
// bytes when they are no larger, the source bytes alone for lossless JPEG, or the
// perceptual search for the smallest lossy encoding that meets its policy.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/imageio/SourceExtract.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

namespace encodingStage {

// The source's own bytes as the output: lossless, "route" passthrough, the
// candidate's size and search report when one was encoded, the orientation tag
// the bytes keep when it is a known one other than 1.
EncodedImage passthroughEncoding(std::vector<std::uint8_t> sourceBytes, const SourceInspection& inspection,
                                 ImageFormat format, const std::optional<EncodedImage>& candidate);

// Runs the route the request's optimisation chooses and records the lossless or
// perceptual report in the result as it goes. Throws EngineError: qualityConflict
// when the search selected nothing (the report stays recorded), sourceChanged when
// the source re-read for passthrough is no longer the one hashed; the encoder's and
// the search's own errors pass unchanged. A failed re-read is std::system_error.
// After a search, selectedAssessment (when given) receives the selected
// candidate's assessment, for verification to reuse on these very bytes.
//
// An optimisation publishes the smallest faithful file among what the request
// allows: its best candidate; the source's own bytes, where the policy removes
// nothing from them (or the lossless passthrough is eligible); and, where the
// validation allows the source's image data to be kept (a retention), for
// JPEG, PNG and still WebP, its bytes with the metadata rewritten under
// metadataPlan, tried whatever the candidate's size and used when it keeps the
// image data and pixels. A tie goes to the source's own pixels; where the
// request asks only for a smaller file, a rewrite larger than the source is
// not used. The result then records the retained source (and, on the lossless
// route, a report of that route). Maximum quality's one candidate is encoded
// only after the rewrite, against the size it must stay under to be
// published, and stopped unjudged once it reaches it; the retained source
// then records that size as the candidate's.
EncodedImage encode(const ConversionRequest& request, const ValidationOutcome& validation,
                    const PreparedReference& reference, const SourceInspection& inspection,
                    std::string_view sourceSHA256, ConversionResult& result,
                    std::optional<QualityAssessment>* selectedAssessment = nullptr,
                    const MetadataPlan* metadataPlan = nullptr);

// Whether maximum quality's one candidate is certain, in practice, to give way
// to the source's metadata-only rewrite, so that nothing need be decoded,
// prepared or encoded: decided before the decode from what is already known.
// A maximum-quality search of a single-frame JPEG into JPEG; the rewrite among
// what the request allows (the validation's retention: the transform keeps the
// pixels as they are) and not passed over for the source's own bytes (under
// preserve); and the source coded more coarsely than the candidate would be, at
// the encoder's highest quality: a quantisation step above one, or chroma
// subsampled where the candidate keeps it whole, and no finer chroma than the
// candidate's. sourceHeaders: the source's bytes, or its inspection's copy of
// them, up to its first scan.
[[nodiscard]] bool rewriteOutrunsMaximumQuality(const ConversionRequest& request, const ValidationOutcome& validation,
                                                const SourceInspection& inspection, const MetadataPlan* metadataPlan,
                                                std::span<const std::uint8_t> sourceHeaders);

// The source's metadata-only rewrite as the output, in place of maximum
// quality's candidate, which is not tried. Made from the source's whole bytes
// and published only as an optimisation publishes a rewrite: its image data
// and pixels the source's, smaller than the source where the source's own bytes
// may stand, and no larger than it where the request asks only for a smaller
// file. A source whose pixels do not decode is refused with the decoder's
// damage error, as the metadata-only route refuses it: first, before the
// rewrite, or by the caller (SourceCheck::byCaller), who checks the source
// meanwhile and ranks that check's failure before the rewrite's outcome;
// the rewrite of a source whose pixels do not decode is then made as if they
// did. Records the retained source and a search report that says why nothing
// was tried; the retained candidate size is the rewrite's, which a candidate
// had to be smaller than. None, with nothing recorded, when the rewrite
// cannot stand: the candidate must then be made after all. Cancellation passes.
std::optional<EncodedImage> rewriteInsteadOfMaximumQuality(
    const ConversionRequest& request, const ValidationOutcome& validation, const SourceInspection& inspection,
    std::string_view sourceSHA256, platform::SharedBytes wholeSource, ConversionResult& result,
    const MetadataPlan& metadataPlan, metadataStage::SourceCheck check = metadataStage::SourceCheck::first);

// Refuses an output of any route that is larger than the request's byte limit,
// before it is staged: qualityConflict with "issue" byteLimit, "outputBytes" and "limit".
void checkByteLimit(const ConversionRequest& request, std::int64_t outputBytes);

// Whether the result's output is the source's own bytes.
[[nodiscard]] bool tookPassthrough(const ConversionResult& result);
// Whether the result's output is the source with only its metadata rewritten.
[[nodiscard]] bool rewroteSource(const ConversionResult& result);

// Whether the output made is to be written at all: not when the request asks
// only for a smaller file, the optimisation may keep the source, the source's
// image data was not kept, and the output (the best that passed) is not smaller
// than the source. The source then stays the optimised file.
[[nodiscard]] bool writesNothing(const ConversionRequest& request, const ConversionResult& result);

// The encoding, its size, the metadata report and the warnings after the stage.
// The source's bytes carry all of its metadata, so a passthrough output reports
// every item of the plan as kept and drops the warnings that said some would not be.
void recordOutcome(const EncodedImage& output, const std::optional<MetadataPlan>& metadataPlan,
                   ConversionResult& result);

} // namespace encodingStage

} // namespace veltrane
