#pragma once
// What one conversion reports: the time each stage took, where the output was
// published, what became of the metadata and of an approved subject mask, and
// the result that gathers them with everything else the conversion learned. All
// are plain values; the result's JSON form is what export reports store.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataItem.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadata/PayloadComparison.h"
#include "VeltraneEngine/optimisation/LosslessReport.h"
#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/sources/SourceInspection.h"
#include "VeltraneEngine/verification/OutputVerification.h"

namespace veltrane {

// Seconds of wall time on a monotonic clock; a stage that did not run has no time,
// which is not the same as a time of 0.
struct StageTimings {
    std::optional<double> hashSource;
    std::optional<double> inspect;
    std::optional<double> validate; // with opening the destination
    std::optional<double> memoryWait;
    std::optional<double> decode;
    std::optional<double> isolate;
    std::optional<double> prepare;
    std::optional<double> encode; // with optimisation, or the metadata rewrite
    std::optional<double> stage;
    std::optional<double> verify;
    std::optional<double> publish; // with re-hashing the source
    double total = 0;              // the whole conversion, set on every path

    friend bool operator==(const StageTimings&, const StageTimings&) = default;

    Json toJson() const;
    static StageTimings fromJson(const Json& value);
};

struct Publication {
    std::string path; // a file-system path, not a URL
    std::int64_t byteCount = 0;
    std::string sha256;
    std::string method; // as the publisher's receipt names it

    friend bool operator==(const Publication&, const Publication&) = default;

    Json toJson() const;
    static Publication fromJson(const Json& value);
};

struct MetadataReport {
    enum class Route { encoded, metadataOnly, passthrough };
    static constexpr json::EnumNames<Route, 3> routeNames{{{
        {Route::encoded, "encoded"},
        {Route::metadataOnly, "metadataOnly"},
        {Route::passthrough, "passthrough"},
    }}};

    MetadataPolicy policy = MetadataPolicy::clean;
    Route route = Route::encoded;
    std::vector<MetadataItem> kept;
    std::vector<MetadataItem> removed;
    std::vector<MetadataItem> notCarried; // empty on the passthrough route
    std::vector<ProvenanceReport> provenance;
    // Both only on the metadata-only route.
    std::optional<PayloadComparison> payload;
    std::optional<bool> pixelsIdentical;

    friend bool operator==(const MetadataReport&, const MetadataReport&) = default;

    Json toJson() const;
    static MetadataReport fromJson(const Json& value);
};

std::string_view rawValue(MetadataReport::Route route);

struct IsolationReport {
    static constexpr std::string_view approvedMaskStatement =
        "An approved subject mask was applied. A person approved the mask in review; Veltrane does not verify that "
        "it is semantically correct.";

    std::string maskSHA256;
    PixelSize maskSize;
    std::string sourceSHA256;
    std::string background; // how transparency was handled in this output
    std::string statement = std::string(approvedMaskStatement);

    friend bool operator==(const IsolationReport&, const IsolationReport&) = default;

    Json toJson() const;
    static IsolationReport fromJson(const Json& value);
};

// An optimisation that kept the source's own image data because the best
// encoding it found was not smaller than the source: the source's bytes as they
// are (passthrough), or with only its metadata rewritten as the policy requires
// (metadataOnly).
struct RetainedSource {
    MetadataReport::Route route = MetadataReport::Route::passthrough;
    std::int64_t sourceBytes = 0;
    std::int64_t candidateBytes = 0; // the best encoding found

    friend bool operator==(const RetainedSource&, const RetainedSource&) = default;

    Json toJson() const;
    static RetainedSource fromJson(const Json& value);
};

// Everything one conversion learned and produced. A new result is planned with
// nothing else recorded; the stages fill it in as they end, and a failure adds its
// error and final state without removing what was learned before.
struct ConversionResult {
    static constexpr std::string_view documentKind = "veltrane.conversion-result";
    static constexpr SchemaVersion schemaVersion{2, 7};

    OutputState state = OutputState::planned;
    std::vector<OutputState> stateHistory{OutputState::planned}; // ends with state
    std::optional<SourceInspection> source;
    std::optional<std::string> sourceSHA256; // when the conversion began
    // Whether a second hash gave sourceSHA256; absent when none was made or it could not read.
    std::optional<bool> sourceUnchanged;
    std::optional<PreparationPlan> plan;
    std::optional<std::int64_t> decodedBufferBytes; // after any subject mask
    std::optional<PreparedReferenceDescription> preparedReference;
    std::optional<AppliedEncoding> encoding;
    std::optional<std::int64_t> encodedByteCount;
    std::optional<LosslessReport> lossless;
    std::optional<PerceptualSearchReport> perceptualSearch;
    // Only when an optimisation published the source's image data in place of its best encoding.
    std::optional<RetainedSource> retainedSource;
    std::optional<MetadataReport> metadata; // only when the request named a policy
    std::optional<IsolationReport> isolation;
    std::optional<OutputVerification> verification;
    std::optional<Publication> publication; // only in the state exported
    std::vector<EngineWarning> warnings;    // in the order they were added
    std::optional<EngineError> error;       // why it ended failed, blocked or cancelled
    StageTimings timings;

    // Moves to the next state and records it in the history. A move the output's
    // life does not allow is a fault of the caller: EngineError(internalFailure).
    void enter(OutputState next);

    friend bool operator==(const ConversionResult&, const ConversionResult&) = default;

    VersionedEnvelope<ConversionResult> document() const;
    Json toJson() const;
    static ConversionResult fromJson(const Json& value);
};

} // namespace veltrane
