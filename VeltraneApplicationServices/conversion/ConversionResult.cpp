#include "VeltraneApplicationServices/conversion/ConversionResult.h"

#include <utility>

namespace veltrane {

namespace {

// The stage times by key, in field order; total is written and read apart.
constexpr std::array<std::pair<std::string_view, std::optional<double> StageTimings::*>, 11> stageTimeFields{{
    {"hashSource", &StageTimings::hashSource},
    {"inspect", &StageTimings::inspect},
    {"validate", &StageTimings::validate},
    {"memoryWait", &StageTimings::memoryWait},
    {"decode", &StageTimings::decode},
    {"isolate", &StageTimings::isolate},
    {"prepare", &StageTimings::prepare},
    {"encode", &StageTimings::encode},
    {"stage", &StageTimings::stage},
    {"verify", &StageTimings::verify},
    {"publish", &StageTimings::publish},
}};

template <typename T> Json listJson(const std::vector<T>& values)
{
    Json array = Json::array();
    for (const T& value : values)
        array.push_back(value.toJson());
    return array;
}

template <typename T> std::vector<T> readList(const Json& object, std::string_view key)
{
    return json::requireArrayOf<T>(object, key, [](const Json& element) { return T::fromJson(element); });
}

} // namespace

Json StageTimings::toJson() const
{
    Json object{{"total", total}};
    for (const auto& [key, field] : stageTimeFields)
        json::putOptional(object, key, this->*field);
    return object;
}

StageTimings StageTimings::fromJson(const Json& value)
{
    json::requireObject(value, "StageTimings");
    StageTimings timings;
    for (const auto& [key, field] : stageTimeFields)
        timings.*field = json::optionalDouble(value, key);
    timings.total = json::requireDouble(value, "total");
    return timings;
}

Json Publication::toJson() const
{
    return Json{{"path", path}, {"byteCount", byteCount}, {"sha256", sha256}, {"method", method}};
}

Publication Publication::fromJson(const Json& value)
{
    json::requireObject(value, "Publication");
    Publication publication;
    publication.path = json::requireString(value, "path");
    publication.byteCount = json::requireInteger(value, "byteCount");
    publication.sha256 = json::requireString(value, "sha256");
    publication.method = json::requireString(value, "method");
    return publication;
}

std::string_view rawValue(MetadataReport::Route route) { return MetadataReport::routeNames.name(route); }

Json MetadataReport::toJson() const
{
    Json object{{"policy", std::string(rawValue(policy))},
                {"route", std::string(rawValue(route))},
                {"kept", listJson(kept)},
                {"removed", listJson(removed)},
                {"notCarried", listJson(notCarried)},
                {"provenance", listJson(provenance)}};
    if (payload)
        object["payload"] = std::string(rawValue(*payload));
    json::putOptional(object, "pixelsIdentical", pixelsIdentical);
    return object;
}

MetadataReport MetadataReport::fromJson(const Json& value)
{
    json::requireObject(value, "MetadataReport");
    MetadataReport report;
    report.policy = metadataPolicyNames.read(json::requireMember(value, "policy"));
    report.route = routeNames.read(json::requireMember(value, "route"));
    report.kept = readList<MetadataItem>(value, "kept");
    report.removed = readList<MetadataItem>(value, "removed");
    report.notCarried = readList<MetadataItem>(value, "notCarried");
    report.provenance = readList<ProvenanceReport>(value, "provenance");
    if (const Json* payload = json::optionalMember(value, "payload"))
        report.payload = payloadComparisonNames.read(*payload);
    report.pixelsIdentical = json::optionalBool(value, "pixelsIdentical");
    return report;
}

Json IsolationReport::toJson() const
{
    return Json{{"maskSHA256", maskSHA256},
                {"maskSize", maskSize.toJson()},
                {"sourceSHA256", sourceSHA256},
                {"background", background},
                {"statement", statement}};
}

IsolationReport IsolationReport::fromJson(const Json& value)
{
    json::requireObject(value, "IsolationReport");
    IsolationReport report;
    report.maskSHA256 = json::requireString(value, "maskSHA256");
    report.maskSize = PixelSize::fromJson(json::requireMember(value, "maskSize"));
    report.sourceSHA256 = json::requireString(value, "sourceSHA256");
    report.background = json::requireString(value, "background");
    report.statement = json::requireString(value, "statement");
    return report;
}

void ConversionResult::enter(OutputState next)
{
    if (!outputState::canTransition(state, next))
        throw EngineError(EngineError::Category::internalFailure, "An output cannot move from " +
                                                                      std::string(rawValue(state)) + " to " +
                                                                      std::string(rawValue(next)) + ".");
    state = next;
    stateHistory.push_back(next);
}

VersionedEnvelope<ConversionResult> ConversionResult::document() const
{
    return VersionedEnvelope<ConversionResult>{std::string(documentKind), schemaVersion, *this};
}

namespace {

template <typename T> void putRecord(Json& object, std::string_view key, const std::optional<T>& record)
{
    if (record)
        object[std::string(key)] = record->toJson();
}

template <typename T> std::optional<T> optionalRecord(const Json& object, std::string_view key)
{
    const Json* member = json::optionalMember(object, key);
    return member ? std::optional<T>(T::fromJson(*member)) : std::nullopt;
}

} // namespace

Json ConversionResult::toJson() const
{
    Json history = Json::array();
    for (const OutputState entered : stateHistory)
        history.push_back(veltrane::toJson(entered));
    Json object{{"state", veltrane::toJson(state)},
                {"stateHistory", std::move(history)},
                {"warnings", listJson(warnings)},
                {"timings", timings.toJson()}};
    putRecord(object, "source", source);
    json::putOptional(object, "sourceSHA256", sourceSHA256);
    json::putOptional(object, "sourceUnchanged", sourceUnchanged);
    putRecord(object, "plan", plan);
    json::putOptional(object, "decodedBufferBytes", decodedBufferBytes);
    putRecord(object, "preparedReference", preparedReference);
    putRecord(object, "encoding", encoding);
    json::putOptional(object, "encodedByteCount", encodedByteCount);
    putRecord(object, "lossless", lossless);
    putRecord(object, "perceptualSearch", perceptualSearch);
    putRecord(object, "metadata", metadata);
    putRecord(object, "isolation", isolation);
    putRecord(object, "verification", verification);
    putRecord(object, "publication", publication);
    putRecord(object, "error", error);
    return object;
}

ConversionResult ConversionResult::fromJson(const Json& value)
{
    json::requireObject(value, "ConversionResult");
    ConversionResult result;
    result.state = outputStateFromJson(json::requireMember(value, "state"));
    result.stateHistory = json::requireArrayOf<OutputState>(value, "stateHistory", outputStateFromJson);
    result.source = optionalRecord<SourceInspection>(value, "source");
    result.sourceSHA256 = json::optionalString(value, "sourceSHA256");
    result.sourceUnchanged = json::optionalBool(value, "sourceUnchanged");
    result.plan = optionalRecord<PreparationPlan>(value, "plan");
    result.decodedBufferBytes = json::optionalInteger(value, "decodedBufferBytes");
    result.preparedReference = optionalRecord<PreparedReferenceDescription>(value, "preparedReference");
    result.encoding = optionalRecord<AppliedEncoding>(value, "encoding");
    result.encodedByteCount = json::optionalInteger(value, "encodedByteCount");
    result.lossless = optionalRecord<LosslessReport>(value, "lossless");
    result.perceptualSearch = optionalRecord<PerceptualSearchReport>(value, "perceptualSearch");
    result.metadata = optionalRecord<MetadataReport>(value, "metadata");
    result.isolation = optionalRecord<IsolationReport>(value, "isolation");
    result.verification = optionalRecord<OutputVerification>(value, "verification");
    result.publication = optionalRecord<Publication>(value, "publication");
    result.warnings = readList<EngineWarning>(value, "warnings");
    result.error = optionalRecord<EngineError>(value, "error");
    result.timings = StageTimings::fromJson(json::requireMember(value, "timings"));
    return result;
}

} // namespace veltrane
