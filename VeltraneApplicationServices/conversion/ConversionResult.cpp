/*
 * Gives the reports of a conversion their JSON form and keeps a result's state and its history in
 * step. Each type has a constexpr table pairing a key with a member and marking it required or
 * optional; toJson and fromJson both run over that table, so a key cannot be written under one
 * name and read under another. Changing a key or a requirement therefore changes what earlier
 * reports can be read as. The enter method stands apart from the tables: it is how a running
 * conversion moves from state to state.
 */
#include "VeltraneApplicationServices/conversion/ConversionResult.h"

#include <utility>

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// The stage times, then the total.
constexpr auto timingFields = json::fields(
    json::optional("hashSource", &StageTimings::hashSource), json::optional("inspect", &StageTimings::inspect),
    json::optional("validate", &StageTimings::validate), json::optional("memoryWait", &StageTimings::memoryWait),
    json::optional("decode", &StageTimings::decode), json::optional("isolate", &StageTimings::isolate),
    json::optional("prepare", &StageTimings::prepare), json::optional("encode", &StageTimings::encode),
    json::optional("stage", &StageTimings::stage), json::optional("verify", &StageTimings::verify),
    json::optional("publish", &StageTimings::publish), json::required("total", &StageTimings::total));

// All four are required because the service records a publication whole, once the file has been
// published.
constexpr auto publicationFields =
    json::fields(json::required("path", &Publication::path), json::required("byteCount", &Publication::byteCount),
                 json::required("sha256", &Publication::sha256), json::required("method", &Publication::method));

// Policy, route and payload go through name tables, so the stored text depends on those tables and
// not on the enumerators' order. pixelsIdentical is optional because false, a comparison that
// found a difference, must not be confused with no comparison at all.
constexpr auto metadataReportFields =
    json::fields(json::required("policy", &MetadataReport::policy, metadataPolicyNames),
                 json::required("route", &MetadataReport::route, MetadataReport::routeNames),
                 json::required("kept", &MetadataReport::kept), json::required("removed", &MetadataReport::removed),
                 json::required("notCarried", &MetadataReport::notCarried),
                 json::required("provenance", &MetadataReport::provenance),
                 json::optional("payload", &MetadataReport::payload, payloadComparisonNames),
                 json::optional("pixelsIdentical", &MetadataReport::pixelsIdentical));

// The statement is read from the document and not taken from approvedMaskStatement, so a stored
// report keeps the wording it was written with.
constexpr auto isolationReportFields = json::fields(
    json::required("maskSHA256", &IsolationReport::maskSHA256), json::required("maskSize", &IsolationReport::maskSize),
    json::required("sourceSHA256", &IsolationReport::sourceSHA256),
    json::required("background", &IsolationReport::background),
    json::required("statement", &IsolationReport::statement));

// Both sizes are stored so a reader can see why the source was kept: with sourceBytes 1000 and
// candidateBytes 1200, the best encoding would have been 200 bytes larger.
constexpr auto retainedSourceFields =
    json::fields(json::required("route", &RetainedSource::route, MetadataReport::routeNames),
                 json::required("sourceBytes", &RetainedSource::sourceBytes),
                 json::required("candidateBytes", &RetainedSource::candidateBytes));

} // namespace

Json RetainedSource::toJson() const { return retainedSourceFields.write(*this); }

RetainedSource RetainedSource::fromJson(const Json& value) { return retainedSourceFields.read(value, "RetainedSource"); }

// Only the total is required. An encoded conversion that fails while decoding has times for
// hashSource, inspect and validate and a total, but none for decode, since a stage's time is
// written only after its work succeeds.
Json StageTimings::toJson() const { return timingFields.write(*this); }

StageTimings StageTimings::fromJson(const Json& value) { return timingFields.read(value, "StageTimings"); }

Json Publication::toJson() const { return publicationFields.write(*this); }

Publication Publication::fromJson(const Json& value) { return publicationFields.read(value, "Publication"); }

std::string_view rawValue(MetadataReport::Route route) { return MetadataReport::routeNames.name(route); }

Json MetadataReport::toJson() const { return metadataReportFields.write(*this); }

MetadataReport MetadataReport::fromJson(const Json& value) { return metadataReportFields.read(value, "MetadataReport"); }

Json IsolationReport::toJson() const { return isolationReportFields.write(*this); }

IsolationReport IsolationReport::fromJson(const Json& value)
{
    return isolationReportFields.read(value, "IsolationReport");
}

// The check comes before both changes, so a refused move leaves the result as it was. From a new
// result, entering ready and then processing gives the history planned, ready, processing. The
// service's recordFailure writes state and history itself, without this check, so a change to how
// the history is kept has to be made there too.
void ConversionResult::enter(OutputState next)
{
    if (!outputState::canTransition(state, next))
        throw EngineError(EngineError::Category::internalFailure, "An output cannot move from " +
                                                                      std::string(rawValue(state)) + " to " +
                                                                      std::string(rawValue(next)) + ".");
    state = next;
    stateHistory.push_back(next);
}

// The table behind toJson holds neither kind nor version; this envelope adds them for a reader
// that must tell documents and their versions apart.
VersionedEnvelope<ConversionResult> ConversionResult::document() const
{
    return VersionedEnvelope<ConversionResult>{std::string(documentKind), schemaVersion, *this};
}

namespace {

// Read in this order, so a document with several faults is refused for the same one as before.
constexpr auto resultFields = json::fields(
    json::required("state", &ConversionResult::state, outputStateNames),
    json::required("stateHistory", &ConversionResult::stateHistory, json::listOf(outputStateNames)),
    json::optional("source", &ConversionResult::source),
    json::optional("sourceSHA256", &ConversionResult::sourceSHA256),
    json::optional("sourceUnchanged", &ConversionResult::sourceUnchanged),
    json::optional("plan", &ConversionResult::plan),
    json::optional("decodedBufferBytes", &ConversionResult::decodedBufferBytes),
    json::optional("preparedReference", &ConversionResult::preparedReference),
    json::optional("encoding", &ConversionResult::encoding),
    json::optional("encodedByteCount", &ConversionResult::encodedByteCount),
    json::optional("lossless", &ConversionResult::lossless),
    json::optional("perceptualSearch", &ConversionResult::perceptualSearch),
    json::optional("retainedSource", &ConversionResult::retainedSource),
    json::optional("metadata", &ConversionResult::metadata), json::optional("isolation", &ConversionResult::isolation),
    json::optional("verification", &ConversionResult::verification),
    json::optional("publication", &ConversionResult::publication),
    json::required("warnings", &ConversionResult::warnings), json::optional("error", &ConversionResult::error),
    json::required("timings", &ConversionResult::timings));

} // namespace

// The four required keys, state, stateHistory, warnings and timings, have values even when the
// conversion fails at its first stage, so such a result can be stored too.
Json ConversionResult::toJson() const { return resultFields.write(*this); }

ConversionResult ConversionResult::fromJson(const Json& value) { return resultFields.read(value, "ConversionResult"); }

} // namespace veltrane
