#pragma once
// The values that go into the export planner (facts of sources, of the export folder,
// of measured encodings, reviewed isolation decisions) and the plan that comes out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/foundation/DetailMap.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/SharedText.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

class FileURL;
struct ConversionRequest;

// What the planner knows of one imported source.
struct SourceFacts {
    static constexpr std::string_view multiFrameReason = "Animated and multi-frame images are not supported.";
    static constexpr std::string_view unsupportedInputReason = "The format is not a supported input format.";
    static constexpr std::string_view undecodableReason = "The image cannot be decoded on this system.";

    std::string id;
    std::int64_t sequence = 0;
    std::string path;
    std::string baseName;
    std::optional<std::string> fingerprint;
    std::optional<ImageFormat> format;
    // As displayed, after the orientation is applied.
    PixelSize pixelSize;
    // Whether the source may carry transparency: it has an alpha channel, or its inspection could not tell.
    bool hasAlpha = false;
    // Its pixels have been read and every one is fully opaque, so an alpha
    // channel it has carries no transparency. False until they are read.
    bool knownOpaque = false;
    std::int64_t frameCount = 1;
    bool hasSignedProvenance = false;
    // A sentence saying why the source cannot be planned.
    std::optional<std::string> unsupportedReason;
    std::optional<std::int64_t> bitsPerComponent;
    std::optional<bool> isFloatingPoint;
    // The inspection's colour model ("RGB", "Gray", "CMYK", ...), when it was determined.
    std::optional<std::string> colourModel;
    // A JPEG whose structure a metadata-only rewrite refuses under every policy
    // but preserve (metadata between its scans, data between its listed
    // pictures). False unless its bytes were read whole and found so.
    bool metadataOnlyRefused = false;

    SourceFacts() = default;
    // The first eleven fields; the bit depth, the floating-point flag and the colour model stay absent.
    SourceFacts(std::string id, std::int64_t sequence, std::string path, std::string baseName,
                std::optional<std::string> fingerprint, std::optional<ImageFormat> format, PixelSize pixelSize,
                bool hasAlpha, std::int64_t frameCount, bool hasSignedProvenance,
                std::optional<std::string> unsupportedReason);

    static SourceFacts fromInspection(const SourceInspection& inspection, std::string id, std::int64_t sequence,
                                      std::string path, std::optional<std::string> fingerprint,
                                      bool hasSignedProvenance);

    // The file name without its last extension: "holiday.photo.jpg" gives
    // "holiday.photo". A leading full stop starts no extension (".profile" stays
    // whole), and neither does a trailing one ("notes." stays whole).
    static std::string baseNameOf(std::string_view fileName);

    // May carry transparency, and has not been read to be fully opaque.
    [[nodiscard]] bool mayBeTransparent() const noexcept { return hasAlpha && !knownOpaque; }

    friend bool operator==(const SourceFacts&, const SourceFacts&) = default;

    Json toJson() const;
    static SourceFacts fromJson(const Json& value);
};

// What the planner knows of the export folder, for naming and collisions.
struct DestinationFacts {
    std::string folderPath;
    // Every item already in the folder, at all depths, hidden ones included.
    std::vector<std::string> existingRelativePaths;
    bool caseSensitive = false;
    std::int64_t maxNameBytes = 255;

    friend bool operator==(const DestinationFacts&, const DestinationFacts&) = default;

    Json toJson() const;
    static DestinationFacts fromJson(const Json& value);
};

// The measured result of encoding one output.
struct PostEncodingFacts {
    bool qualityPassed = false;
    std::int64_t outputBytes = 0;
    std::int64_t sourceBytes = 0;

    friend bool operator==(const PostEncodingFacts&, const PostEncodingFacts&) = default;

    Json toJson() const;
    static PostEncodingFacts fromJson(const Json& value);
};

// The user's reviewed Background Removal decision for one source.
struct IsolationDecision {
    struct Original {
        std::string sourceSHA256;
        friend bool operator==(const Original&, const Original&) = default;
    };

    std::variant<SubjectMaskReference, Original> value;

    static IsolationDecision approved(SubjectMaskReference mask) { return IsolationDecision{std::move(mask)}; }
    static IsolationDecision original(std::string sourceSHA256)
    {
        return IsolationDecision{Original{std::move(sourceSHA256)}};
    }

    const SubjectMaskReference* approvedMask() const noexcept { return std::get_if<SubjectMaskReference>(&value); }
    const Original* originalValue() const noexcept { return std::get_if<Original>(&value); }

    friend bool operator==(const IsolationDecision&, const IsolationDecision&) = default;

    Json toJson() const;
    static IsolationDecision fromJson(const Json& value);
};

struct PlannedIssue {
    ExportIssueCode code = ExportIssueCode::upscale;
    bool blocking = false;
    // Shared: most rules and recoveries are the same sentence in every issue of a code.
    SharedText rule;
    SharedText recovery;
    DetailMap detail;

    friend bool operator==(const PlannedIssue&, const PlannedIssue&) = default;

    Json toJson() const;
    static PlannedIssue fromJson(const Json& value);
};

enum class SkipReason { existingFile, excludedByUser };
inline constexpr json::EnumNames<SkipReason, 2> skipReasonNames{{{
    {SkipReason::existingFile, "existingFile"},
    {SkipReason::excludedByUser, "excludedByUser"},
}}};
std::string_view rawValue(SkipReason reason);

// One source for one destination. Its texts are shared with the other outputs of
// its source or destination and with the report's lines about it.
struct PlannedOutput {
    SharedText id;
    SharedText sourceID;
    std::optional<SharedText> sourceFingerprint;
    SharedText destinationID;
    SharedText destinationName;
    std::optional<SharedText> preset;
    // None when the geometry cannot be produced.
    std::optional<GeometryPlan> geometry;
    TransformRequest transform;
    // "override" or "configuration" when the output enlarges its source.
    std::optional<std::string> upscalingPermittedBy;
    ImageFormat format = ImageFormat::jpeg;
    OptimisationPolicy optimisation;
    std::optional<std::int64_t> byteLimit;
    std::optional<MetadataPolicy> metadata;
    bool metadataOnly = false;
    // Optimise (the format is the source's own): a file not smaller than the source is never written.
    bool smallerOnly = false;
    SharedText folder;
    SharedText fileName;
    SharedText relativePath;
    std::vector<PlannedIssue> issues;
    OutputState state = OutputState::ready;
    bool analysed = false;
    std::optional<OverrideScope> overrideScope;
    std::optional<SkipReason> skipReason;

    // Provided, so that an output made in place (a plan makes tens of thousands) is
    // built from its members' initialisers without first clearing every byte.
    PlannedOutput();

    // The folder, "/" and the file name, or the file name alone without a folder.
    static std::string relativePathOf(std::string_view folder, std::string_view fileName);

    bool isExportable() const noexcept { return outputState::isRunnable(state); }

    // The request that converts this output's source into its file under the
    // folder, with the relative path's folders as sub-folders to be created; none
    // unless the output is exportable. The expected source digest is left for the
    // export job to stamp.
    std::optional<ConversionRequest> conversionRequest(std::string_view sourcePath,
                                                       const FileURL& destinationFolder) const;

    friend bool operator==(const PlannedOutput&, const PlannedOutput&) = default;

    Json toJson() const;
    static PlannedOutput fromJson(const Json& value);
};

struct ExcludedSource {
    std::string sourceID;
    std::string reason;

    friend bool operator==(const ExcludedSource&, const ExcludedSource&) = default;

    Json toJson() const;
    static ExcludedSource fromJson(const Json& value);
};

// A problem of the plan as a whole.
struct PlanConflict {
    enum class Kind { packageFileCount, packageTotalBytes, destinationUnresolved, configuration };

    Kind kind = Kind::configuration;
    bool blocking = false;
    std::string message;
    DetailMap detail;

    friend bool operator==(const PlanConflict&, const PlanConflict&) = default;

    Json toJson() const;
    static PlanConflict fromJson(const Json& value);
};

inline constexpr json::EnumNames<PlanConflict::Kind, 4> planConflictKindNames{{{
    {PlanConflict::Kind::packageFileCount, "packageFileCount"},
    {PlanConflict::Kind::packageTotalBytes, "packageTotalBytes"},
    {PlanConflict::Kind::destinationUnresolved, "destinationUnresolved"},
    {PlanConflict::Kind::configuration, "configuration"},
}}};
std::string_view rawValue(PlanConflict::Kind kind);

struct ExportPlan {
    struct Counts {
        std::int64_t total = 0;
        std::int64_t exportable = 0;
        std::int64_t ready = 0;
        std::int64_t review = 0;
        std::int64_t blocked = 0;
        std::int64_t skipped = 0;
        std::int64_t excludedSources = 0;

        friend bool operator==(const Counts&, const Counts&) = default;

        Json toJson() const;
        static Counts fromJson(const Json& value);
    };

    struct FormatCount {
        ImageFormat format = ImageFormat::jpeg;
        std::int64_t outputs = 0;

        friend bool operator==(const FormatCount&, const FormatCount&) = default;

        Json toJson() const;
        static FormatCount fromJson(const Json& value);
    };

    struct BlockedGroup {
        ExportIssueCode code = ExportIssueCode::upscale;
        // The outputs' own ID texts, shared.
        std::vector<SharedText> outputIDs;

        friend bool operator==(const BlockedGroup&, const BlockedGroup&) = default;

        Json toJson() const;
        static BlockedGroup fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.export-plan";
    static constexpr SchemaVersion schemaVersion{1, 0};

    std::vector<PlannedOutput> outputs;
    std::vector<ExcludedSource> excluded;
    Counts counts;
    std::vector<FormatCount> formats;
    std::vector<BlockedGroup> blockedByCode;
    std::vector<PlanConflict> conflicts;
    std::optional<std::int64_t> measuredTotalBytes;

    // The first output with this ID.
    const PlannedOutput* output(std::string_view id) const noexcept;
    // No blocking conflict and at least one exportable output.
    bool canRun() const noexcept;
    VersionedEnvelope<ExportPlan> document() const;

    friend bool operator==(const ExportPlan&, const ExportPlan&) = default;

    Json toJson() const;
    static ExportPlan fromJson(const Json& value);
};

} // namespace veltrane
