/*
 * Holds the working parts of an export plan: gathering facts about a source, turning a planned
 * output into a conversion request, answering questions about the whole plan, and storing it all
 * as JSON. fromInspection() reduces an inspection to the facts kept, and conversionRequest() later
 * settles compression, search and limits for one exportable output. Simple records are stored
 * through field tables, and those with optional flags or nested cases by hand, where toJson() and
 * fromJson() must be changed together. Reading restores values as written and recomputes none of
 * the derived ones, such as counts and relative paths.
 */
#include "VeltraneApplicationServices/planning/ExportPlan.h"

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/foundation/RecordFields.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace veltrane {

namespace {

// Reads a member that may be missing, calling the given reader only when it is there. An absent
// member gives an empty result, while a present one that the reader rejects is still an error.
template <typename T, typename Read> std::optional<T> readOptional(const Json& object, std::string_view key, Read read)
{
    const Json* member = json::optionalMember(object, key);
    return member ? std::optional<T>(read(*member)) : std::nullopt;
}

template <typename T> Json listJson(const std::vector<T>& values)
{
    // Starting from an explicit array makes an empty vector come out as an empty list and not as
    // null, which a reader that requires an array would refuse.
    Json list = Json::array();
    for (const T& value : values)
        list.push_back(value.toJson());
    return list;
}

Json detailJson(const DetailMap& detail)
{
    // An empty map must still be written as an object, because readDetail() requires one under
    // \"detail\". Keys and values are copied into ordinary strings for the JSON library.
    Json object = Json::object();
    for (const auto& [key, value] : detail)
        object[std::string(key)] = std::string(value);
    return object;
}

DetailMap readDetail(const Json& object)
{
    // The member is required even when there is nothing to tell, so an issue or conflict without
    // details carries an empty object.
    const Json& detail = json::requireObject(json::requireMember(object, "detail"), "detail");
    DetailMap result;
    for (auto it = detail.begin(); it != detail.end(); ++it)
        result.emplace(it.key(), json::asString(it.value()));
    return result;
}

std::vector<std::string> readStrings(const Json& object, std::string_view key)
{
    return json::requireArrayOf<std::string>(object, key, json::asString);
}

} // namespace

// SourceFacts

SourceFacts::SourceFacts(std::string id, std::int64_t sequence, std::string path, std::string baseName,
                         std::optional<std::string> fingerprint, std::optional<ImageFormat> format, PixelSize pixelSize,
                         bool hasAlpha, std::int64_t frameCount, bool hasSignedProvenance,
                         std::optional<std::string> unsupportedReason)
    : id(std::move(id)), sequence(sequence), path(std::move(path)), baseName(std::move(baseName)),
      fingerprint(std::move(fingerprint)), format(format), pixelSize(pixelSize), hasAlpha(hasAlpha),
      frameCount(frameCount), hasSignedProvenance(hasSignedProvenance), unsupportedReason(std::move(unsupportedReason))
{
}

std::string SourceFacts::baseNameOf(std::string_view fileName)
{
    // Only the last extension is removed: \"photo.tar.gz\" gives \"photo.tar\". A name without a
    // dot, one whose only dot comes first, such as \".profile\", and one ending in a dot are kept
    // whole, so a name that is not empty never yields an empty base name.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size())
        return std::string(fileName);
    return std::string(fileName.substr(0, dot));
}

SourceFacts SourceFacts::fromInspection(const SourceInspection& inspection, std::string id, std::int64_t sequence,
                                        std::string path, std::optional<std::string> fingerprint,
                                        bool hasSignedProvenance)
{
    // The first reason that applies is the one kept. A file with three frames in an unsupported
    // format therefore reports its frames, and a reason about decoding appears only for a single
    // frame in an accepted format.
    std::optional<std::string> reason;
    if (inspection.frameCount != 1)
        reason = std::string(multiFrameReason);
    else if (!inspection.capabilities.isV1InputFormat)
        reason = std::string(unsupportedInputReason);
    else if (!inspection.capabilities.canDecodeNatively)
        reason = std::string(undecodableReason);

    // Transparency is ruled out only when it is known to be absent. An unknown answer counts as
    // having alpha, as does a known yes; only a known no gives false.
    const auto& alpha = inspection.hasAlpha.knownValue();
    SourceFacts facts(std::move(id), sequence, std::move(path), baseNameOf(inspection.fileName), std::move(fingerprint),
                      inspection.format, inspection.displayPixelSize, !(alpha && !*alpha), inspection.frameCount,
                      hasSignedProvenance, std::move(reason));
    // These facts are not constructor arguments and have to be set afterwards. The flags
    // knownOpaque and metadataOnlyRefused are not touched here and keep their starting values.
    facts.bitsPerComponent = inspection.bitsPerComponent.knownValue();
    facts.isFloatingPoint = inspection.isFloatingPoint;
    facts.colourModel = inspection.colourModel.knownValue();
    return facts;
}

Json SourceFacts::toJson() const
{
    Json object{
        {"id", id},
        {"sequence", sequence},
        {"path", path},
        {"baseName", baseName},
        {"pixelSize", pixelSize.toJson()},
        {"hasAlpha", hasAlpha},
        {"frameCount", frameCount},
        {"hasSignedProvenance", hasSignedProvenance},
    };
    json::putOptional(object, "fingerprint", fingerprint);
    if (format)
        object["format"] = veltrane::toJson(*format);
    json::putOptional(object, "unsupportedReason", unsupportedReason);
    json::putOptional(object, "bitsPerComponent", bitsPerComponent);
    json::putOptional(object, "isFloatingPoint", isFloatingPoint);
    json::putOptional(object, "colourModel", colourModel);
    // The two flags are written only when true, and fromJson() takes a missing one as false, so a
    // document without them reads the same as one that says false.
    if (knownOpaque)
        object["knownOpaque"] = true;
    if (metadataOnlyRefused)
        object["metadataOnlyRefused"] = true;
    return object;
}

SourceFacts SourceFacts::fromJson(const Json& value)
{
    json::requireObject(value, "SourceFacts");
    // The order in which constructor arguments in parentheses are evaluated is not fixed, so with
    // several bad members it is not settled which one is reported.
    SourceFacts facts(
        json::requireString(value, "id"), json::requireInteger(value, "sequence"), json::requireString(value, "path"),
        json::requireString(value, "baseName"), json::optionalString(value, "fingerprint"),
        readOptional<ImageFormat>(value, "format", imageFormatFromJson),
        PixelSize::fromJson(json::requireMember(value, "pixelSize")), json::requireBool(value, "hasAlpha"),
        json::requireInteger(value, "frameCount"), json::requireBool(value, "hasSignedProvenance"),
        json::optionalString(value, "unsupportedReason"));
    // The facts outside the constructor are read as optional, so a document that lacks them is
    // still accepted.
    facts.bitsPerComponent = json::optionalInteger(value, "bitsPerComponent");
    facts.isFloatingPoint = json::optionalBool(value, "isFloatingPoint");
    facts.colourModel = json::optionalString(value, "colourModel");
    facts.knownOpaque = json::optionalBool(value, "knownOpaque").value_or(false);
    facts.metadataOnlyRefused = json::optionalBool(value, "metadataOnlyRefused").value_or(false);
    return facts;
}

// DestinationFacts

namespace {

// Every member is required: a document must state the folder's case rule and name length, as no
// default stands in for them.
constexpr auto destinationFactFields =
    json::fields(json::required("folderPath", &DestinationFacts::folderPath),
                 json::required("existingRelativePaths", &DestinationFacts::existingRelativePaths),
                 json::required("caseSensitive", &DestinationFacts::caseSensitive),
                 json::required("maxNameBytes", &DestinationFacts::maxNameBytes));

} // namespace

Json DestinationFacts::toJson() const { return destinationFactFields.write(*this); }

DestinationFacts DestinationFacts::fromJson(const Json& value)
{
    return destinationFactFields.read(value, "DestinationFacts");
}

// PostEncodingFacts

namespace {

// All three are required, so a stored result has both byte counts to compare as well as the
// quality verdict.
constexpr auto postEncodingFields = json::fields(json::required("qualityPassed", &PostEncodingFacts::qualityPassed),
                                                 json::required("outputBytes", &PostEncodingFacts::outputBytes),
                                                 json::required("sourceBytes", &PostEncodingFacts::sourceBytes));

} // namespace

Json PostEncodingFacts::toJson() const { return postEncodingFields.write(*this); }

PostEncodingFacts PostEncodingFacts::fromJson(const Json& value)
{
    return postEncodingFields.read(value, "PostEncodingFacts");
}

// IsolationDecision

Json IsolationDecision::toJson() const
{
    // A decision that has no approved mask is taken to hold the original, so originalValue() is
    // followed without a test. A third kind of decision would need its own branch before that
    // line.
    if (const SubjectMaskReference* mask = approvedMask())
        return json::writeCase("approved", Json{{"_0", mask->toJson()}});
    return json::writeCase("original", Json{{"sourceSHA256", originalValue()->sourceSHA256}});
}

IsolationDecision IsolationDecision::fromJson(const Json& value)
{
    // \"original\" is the case left over, and it must name the hash of the source it was made for.
    const json::CaseObject c = json::readCase(value, {"approved", "original"});
    if (c.name == "approved")
        return approved(SubjectMaskReference::fromJson(json::requireMember(c.values, "_0")));
    return original(json::requireString(c.values, "sourceSHA256"));
}

// PlannedIssue

Json PlannedIssue::toJson() const
{
    return Json{{"code", veltrane::toJson(code)},
                {"blocking", blocking},
                {"rule", rule},
                {"recovery", recovery},
                {"detail", detailJson(detail)}};
}

PlannedIssue PlannedIssue::fromJson(const Json& value)
{
    json::requireObject(value, "PlannedIssue");
    // Braces evaluate their members from left to right, so the first bad member in this order is
    // the one reported. The order must also match the order of the fields in the struct.
    return PlannedIssue{exportIssueCodeFromJson(json::requireMember(value, "code")),
                        json::requireBool(value, "blocking"), json::requireString(value, "rule"),
                        json::requireString(value, "recovery"), readDetail(value)};
}

std::string_view rawValue(SkipReason reason) { return skipReasonNames.name(reason); }

// PlannedOutput

PlannedOutput::PlannedOutput() = default;

std::string PlannedOutput::relativePathOf(std::string_view folder, std::string_view fileName)
{
    // An output in the top folder must not get a leading slash: an empty folder with \"a.jpg\"
    // gives \"a.jpg\", and \"web\" gives \"web/a.jpg\".
    if (folder.empty())
        return std::string(fileName);
    std::string path;
    path.reserve(folder.size() + 1 + fileName.size());
    path.append(folder).append("/").append(fileName);
    return path;
}

namespace {

// The perceptual search every planned output asks for; a byte limit makes it a
// search for that size, whatever mode the policy named.
OptimisationRequest perceptualSearch(PerceptualOptimisation::Mode mode, const QualityPolicy& policy,
                                     std::optional<std::int64_t> byteLimit)
{
    PerceptualOptimisation search;
    // With a byte limit of 200000, a maximum quality search becomes a target size search for
    // 200000 bytes, but the quality policy passed in stays in force. Without a limit the mode is
    // kept and targetBytes is empty.
    search.mode = byteLimit ? PerceptualOptimisation::Mode::targetSize : mode;
    search.policy = policy;
    search.targetBytes = byteLimit;
    // Both bounds on the search are fixed for planned outputs and do not come from the
    // configuration.
    search.maximumCandidates = 8;
    search.timeBudgetSeconds = 6.0;
    return OptimisationRequest::perceptual(std::move(search));
}

} // namespace

// Builds the request that carries out this output, or nothing if it is not exportable.
// Metadata-only work comes first, then PNG, and only the remaining formats consult the
// optimisation policy.
std::optional<ConversionRequest> PlannedOutput::conversionRequest(std::string_view sourcePath,
                                                                  const FileURL& destinationFolder) const
{
    if (!isExportable())
        return std::nullopt;

    using Mode = PerceptualOptimisation::Mode;
    EncodingSettings encoding;
    encoding.format = format;
    // No search is the starting point, and a metadata-only output or a fixed quality leaves it so.
    OptimisationRequest optimisationRequest = OptimisationRequest::none();
    if (metadataOnly) {
        // Nothing is encoded: the settings only have to name the source's own kind of compression.
        encoding.compression = format == ImageFormat::png ? Compression::lossless() : Compression::lossy(1.0);
    } else if (format == ImageFormat::png) {
        // PNG is lossless whatever the policy says, so a fixed quality of 0.5 has no effect on it.
        encoding.compression = Compression::lossless();
        optimisationRequest = OptimisationRequest::lossless();
    } else {
        // Full quality is the setting the searching policies are handed over with; FixedQuality
        // and Lossless replace it below.
        encoding.compression = Compression::lossy(1.0);
        // The last branch serves two alternatives and does not read the bytes of a target size. It
        // relies on byteLimit: when that is set the search aims at it, and when it is empty a
        // target size policy would run as an ordinary intelligent search.
        std::visit(
            [&](const auto& policy) {
                using Policy = std::decay_t<decltype(policy)>;
                if constexpr (std::is_same_v<Policy, OptimisationPolicy::FixedQuality>) {
                    // A fixed quality is encoded as given, without a search, so a byte limit
                    // reaches this route only through request.byteLimit below.
                    encoding.compression = Compression::lossy(policy.quality);
                } else if constexpr (std::is_same_v<Policy, OptimisationPolicy::Lossless>) {
                    // Both must be set: the compression names the lossless coding, and the request
                    // asks for lossless optimisation in place of a perceptual search.
                    encoding.compression = Compression::lossless();
                    optimisationRequest = OptimisationRequest::lossless();
                } else if constexpr (std::is_same_v<Policy, OptimisationPolicy::MaximumQuality>) {
                    optimisationRequest =
                        perceptualSearch(Mode::maximumQuality, QualityPolicy::provisionalHigh(), byteLimit);
                } else {
                    // Intelligent, and a target size, whose bytes the planner folded into byteLimit.
                    optimisationRequest =
                        perceptualSearch(Mode::intelligent, QualityPolicy::provisionalStandard(), byteLimit);
                }
            },
            optimisation.value);
    }

    // The settings and the optimisation request are moved into the constructor, so neither local
    // may be read after this statement. The destination is the chosen folder with relativePath
    // added, which already includes the output's subfolder.
    ConversionRequest request(FileURL::fromPath(std::string(sourcePath)), destinationFolder.appending(relativePath),
                              transform, std::move(encoding), OrientationPolicy::normalize, ResourceLimits::defaults(),
                              true, std::move(optimisationRequest), PerceptualAssessmentRequest::none(), metadata,
                              metadataOnly, std::nullopt);
    // The search aims at the limit; every route, searched or not, is held to it.
    request.byteLimit = byteLimit;
    // A metadata-only output drops the demand to be smaller, since its image data is not encoded
    // anew and the size is not what it is made for.
    request.smallerOnly = smallerOnly && !metadataOnly;
    return request;
}

Json PlannedOutput::toJson() const
{
    Json object{
        {"id", id},
        {"sourceID", sourceID},
        {"destinationID", destinationID},
        {"destinationName", destinationName},
        {"transform", transform.toJson()},
        {"format", veltrane::toJson(format)},
        {"optimisation", optimisation.toJson()},
        {"metadataOnly", metadataOnly},
        {"folder", folder},
        {"fileName", fileName},
        {"relativePath", relativePath},
        {"issues", listJson(issues)},
        {"state", veltrane::toJson(state)},
        {"analysed", analysed},
    };
    // From here on, members are written only when they have something to say. fromJson() reads
    // each of them as optional, and a member added here must be treated the same way there.
    json::putOptional(object, "sourceFingerprint", sourceFingerprint);
    json::putOptional(object, "preset", preset);
    if (geometry)
        object["geometry"] = geometry->toJson();
    json::putOptional(object, "upscalingPermittedBy", upscalingPermittedBy);
    json::putOptional(object, "byteLimit", byteLimit);
    if (metadata)
        object["metadata"] = std::string(rawValue(*metadata));
    if (smallerOnly)
        object["smallerOnly"] = true;
    if (overrideScope)
        object["overrideScope"] = overrideScope->toJson();
    if (skipReason)
        object["skipReason"] = std::string(rawValue(*skipReason));
    return object;
}

PlannedOutput PlannedOutput::fromJson(const Json& value)
{
    json::requireObject(value, "PlannedOutput");
    // Starts from a default output and fills it field by field, so a field forgotten here raises
    // no error and silently keeps its default after a round trip.
    PlannedOutput output;
    output.id = json::requireString(value, "id");
    output.sourceID = json::requireString(value, "sourceID");
    output.sourceFingerprint = json::optionalString(value, "sourceFingerprint");
    output.destinationID = json::requireString(value, "destinationID");
    output.destinationName = json::requireString(value, "destinationName");
    output.preset = json::optionalString(value, "preset");
    output.geometry = readOptional<GeometryPlan>(value, "geometry", GeometryPlan::fromJson);
    output.transform = TransformRequest::fromJson(json::requireMember(value, "transform"));
    output.upscalingPermittedBy = json::optionalString(value, "upscalingPermittedBy");
    output.format = imageFormatFromJson(json::requireMember(value, "format"));
    output.optimisation = OptimisationPolicy::fromJson(json::requireMember(value, "optimisation"));
    output.byteLimit = json::optionalInteger(value, "byteLimit");
    // The stored text is looked up in the same name table that lists the policies; the lambda is
    // needed because read is a member of that table.
    output.metadata =
        readOptional<MetadataPolicy>(value, "metadata", [](const Json& v) { return metadataPolicyNames.read(v); });
    output.metadataOnly = json::requireBool(value, "metadataOnly");
    // toJson() leaves this flag out when it is false, so a missing member means false.
    output.smallerOnly = json::optionalBool(value, "smallerOnly").value_or(false);
    output.folder = json::requireString(value, "folder");
    output.fileName = json::requireString(value, "fileName");
    // Taken as stored, not rebuilt from folder and fileName with relativePathOf(). Code that
    // changes either of those has to update this as well.
    output.relativePath = json::requireString(value, "relativePath");
    output.issues = json::requireArrayOf<PlannedIssue>(value, "issues", PlannedIssue::fromJson);
    output.state = outputStateFromJson(json::requireMember(value, "state"));
    output.analysed = json::requireBool(value, "analysed");
    output.overrideScope = readOptional<OverrideScope>(value, "overrideScope", OverrideScope::fromJson);
    output.skipReason =
        readOptional<SkipReason>(value, "skipReason", [](const Json& v) { return skipReasonNames.read(v); });
    return output;
}

// ExcludedSource

namespace {

// Both members are required, so an excluded source cannot be stored without its reason.
constexpr auto excludedFields = json::fields(json::required("sourceID", &ExcludedSource::sourceID),
                                             json::required("reason", &ExcludedSource::reason));

} // namespace

Json ExcludedSource::toJson() const { return excludedFields.write(*this); }

ExcludedSource ExcludedSource::fromJson(const Json& value) { return excludedFields.read(value, "ExcludedSource"); }

// PlanConflict

std::string_view rawValue(PlanConflict::Kind kind) { return planConflictKindNames.name(kind); }

Json PlanConflict::toJson() const
{
    // The kind is stored by name, so reordering the enumeration leaves existing documents
    // readable.
    return Json{{"kind", std::string(rawValue(kind))},
                {"blocking", blocking},
                {"message", message},
                {"detail", detailJson(detail)}};
}

PlanConflict PlanConflict::fromJson(const Json& value)
{
    json::requireObject(value, "PlanConflict");
    // The fields are given by position and evaluated in that order, starting with the kind, which
    // is looked up in the table that rawValue() uses.
    return PlanConflict{planConflictKindNames.read(json::requireMember(value, "kind")),
                        json::requireBool(value, "blocking"), json::requireString(value, "message"), readDetail(value)};
}

// ExportPlan

namespace {

// Counts are stored next to the outputs and read back without counting again. canRun() relies on
// the exportable count, so whoever changes the outputs must bring the counts up to date.
constexpr auto countFields = json::fields(
    json::required("total", &ExportPlan::Counts::total), json::required("exportable", &ExportPlan::Counts::exportable),
    json::required("ready", &ExportPlan::Counts::ready), json::required("review", &ExportPlan::Counts::review),
    json::required("blocked", &ExportPlan::Counts::blocked), json::required("skipped", &ExportPlan::Counts::skipped),
    json::required("excludedSources", &ExportPlan::Counts::excludedSources));

} // namespace

Json ExportPlan::Counts::toJson() const { return countFields.write(*this); }

ExportPlan::Counts ExportPlan::Counts::fromJson(const Json& value) { return countFields.read(value, "Counts"); }

namespace {

// The format is stored as text through the shared name table, the same one custom destinations
// use.
constexpr auto formatCountFields =
    json::fields(json::required("format", &ExportPlan::FormatCount::format, imageFormatNames),
                 json::required("outputs", &ExportPlan::FormatCount::outputs));

} // namespace

Json ExportPlan::FormatCount::toJson() const { return formatCountFields.write(*this); }

ExportPlan::FormatCount ExportPlan::FormatCount::fromJson(const Json& value)
{
    return formatCountFields.read(value, "FormatCount");
}

Json ExportPlan::BlockedGroup::toJson() const
{
    return Json{{"code", veltrane::toJson(code)}, {"outputIDs", outputIDs}};
}

ExportPlan::BlockedGroup ExportPlan::BlockedGroup::fromJson(const Json& value)
{
    json::requireObject(value, "BlockedGroup");
    // The identifiers are read as ordinary strings and then turned into shared texts one by one,
    // as the JSON reader used here yields std::string.
    const std::vector<std::string> ids = readStrings(value, "outputIDs");
    return BlockedGroup{exportIssueCodeFromJson(json::requireMember(value, "code")),
                        std::vector<SharedText>(ids.begin(), ids.end())};
}

const PlannedOutput* ExportPlan::output(std::string_view id) const noexcept
{
    // Looks through the outputs in order and returns the first match, so each call costs time in
    // proportion to the plan's size. The pointer refers into the outputs vector and is good only
    // while the plan lives and that vector is not changed; an unknown id gives null.
    auto found = std::find_if(outputs.begin(), outputs.end(), [&](const PlannedOutput& o) { return o.id == id; });
    return found == outputs.end() ? nullptr : &*found;
}

bool ExportPlan::canRun() const noexcept
{
    // One exportable output is enough, even if others are blocked or skipped. A single blocking
    // conflict stops the whole plan, however many outputs are ready, while conflicts that do not
    // block are ignored here.
    return counts.exportable > 0 &&
           std::none_of(conflicts.begin(), conflicts.end(), [](const PlanConflict& c) { return c.blocking; });
}

VersionedEnvelope<ExportPlan> ExportPlan::document() const
{
    // Adds the document kind and schema version, which toJson() alone does not write.
    return VersionedEnvelope<ExportPlan>{std::string(documentKind), schemaVersion, *this};
}

namespace {

// Every part but measuredTotalBytes must be present, so a plan without conflicts or exclusions
// still stores empty lists for them. A missing total reads as absent and not as zero.
constexpr auto planFields = json::fields(
    json::required("outputs", &ExportPlan::outputs), json::required("excluded", &ExportPlan::excluded),
    json::required("counts", &ExportPlan::counts), json::required("formats", &ExportPlan::formats),
    json::required("blockedByCode", &ExportPlan::blockedByCode), json::required("conflicts", &ExportPlan::conflicts),
    json::optional("measuredTotalBytes", &ExportPlan::measuredTotalBytes));

} // namespace

Json ExportPlan::toJson() const { return planFields.write(*this); }

ExportPlan ExportPlan::fromJson(const Json& value) { return planFields.read(value, "ExportPlan"); }

} // namespace veltrane
