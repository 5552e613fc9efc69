#pragma once
// What one planned output will look like and how it will fare, from the real
// conversion run into a private temporary folder and stopped once verified. A
// caller of the conversion service like any other: it sees only its convert.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/preparation/PreparedReference.h"

namespace veltrane {

// No equality and no JSON form: it carries whole images.
struct ConversionPreview {
    std::int64_t generation = 0; // the caller's, returned unchanged
    ConversionResult result;
    // The prepared reference as PNG; none when preparing was never finished or
    // the PNG could not be made.
    std::optional<std::vector<std::uint8_t>> referencePNG;
    // The staged bytes as read back and verified; only for a verified result.
    std::optional<std::vector<std::uint8_t>> outputData;
    QualitySummary summary;
};

namespace conversionPreview {

inline constexpr std::string_view folderPrefix = "veltrane-preview-";

// The request converted into a new private folder under `folder` by a copy of
// the service that captures the prepared reference and the verified bytes
// and stops after verification; the folder is removed whatever the outcome.
// A source size of none, 0 or less leaves the summary to the inspection's.
// Never throws; runs on the calling thread and its cancellation.
ConversionPreview make(const ConversionService& service, const ConversionRequest& request, std::int64_t generation,
                       std::optional<std::int64_t> sourceBytes, const FileURL& folder) noexcept;

// The lossless PNG of a prepared reference, for showing: from the registry's
// first lossless PNG encoder that does not search, else its lossless encoder;
// the registry's and the encoder's errors pass through.
std::vector<std::uint8_t> encodeReferencePNG(const PreparedReference& reference, const CodecRegistry& registry);

// The folder and everything in it; errors are ignored.
void removeFolder(const FileURL& folder) noexcept;

} // namespace conversionPreview

} // namespace veltrane
