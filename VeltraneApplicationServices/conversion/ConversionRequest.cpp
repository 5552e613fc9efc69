/*
 * Builds conversion requests and carries them to JSON and back. Reading gathers the members into
 * locals and hands them to the full constructor together, since the type has no default
 * constructor; byteLimit and smallerOnly, which no constructor takes, are set on the finished
 * object. Writing leaves out a few keys that have nothing to say, and reading gives those same
 * keys their defaults. A field added to the struct but to neither function here would silently
 * fall back to its default on the way through JSON.
 */
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"

#include <utility>

namespace veltrane {

// Each name in parentheses is the parameter, not the member it hides, so the moves empty the
// parameters. byteLimit and smallerOnly keep the struct's defaults, no limit and false, until the
// caller sets them.
ConversionRequest::ConversionRequest(FileURL source, FileURL destination, TransformRequest transform,
                                     EncodingSettings encoding, OrientationPolicy orientation, ResourceLimits limits,
                                     bool createDestinationDirectory, OptimisationRequest optimisation,
                                     PerceptualAssessmentRequest perceptual, std::optional<MetadataPolicy> metadata,
                                     bool metadataOnly, std::optional<std::string> expectedSourceSHA256)
    : source(std::move(source)), destination(std::move(destination)), transform(std::move(transform)),
      encoding(std::move(encoding)), orientation(orientation), limits(limits),
      createDestinationDirectory(createDestinationDirectory), optimisation(std::move(optimisation)),
      perceptual(std::move(perceptual)), metadata(metadata), metadataOnly(metadataOnly),
      expectedSourceSHA256(std::move(expectedSourceSHA256))
{
}

// Eleven arguments choose this overload, twelve the one above; it passes std::nullopt as the
// policy, so no metadata is planned.
ConversionRequest::ConversionRequest(FileURL source, FileURL destination, TransformRequest transform,
                                     EncodingSettings encoding, OrientationPolicy orientation, ResourceLimits limits,
                                     bool createDestinationDirectory, OptimisationRequest optimisation,
                                     PerceptualAssessmentRequest perceptual, bool metadataOnly,
                                     std::optional<std::string> expectedSourceSHA256)
    : ConversionRequest(std::move(source), std::move(destination), std::move(transform), std::move(encoding),
                        orientation, limits, createDestinationDirectory, std::move(optimisation), std::move(perceptual),
                        std::nullopt, metadataOnly, std::move(expectedSourceSHA256))
{
}

Json ConversionRequest::toJson() const
{
    Json object{{"source", source.toJson()},
                {"destination", destination.toJson()},
                {"transform", transform.toJson()},
                {"encoding", encoding.toJson()},
                {"orientation", veltrane::toJson(orientation)},
                {"limits", limits.toJson()},
                {"createDestinationDirectory", createDestinationDirectory},
                {"optimisation", optimisation.toJson()},
                {"perceptual", perceptual.toJson()},
                {"metadataOnly", metadataOnly}};
    // Left out when there is no policy, so that "no policy" stays distinct from a named one such
    // as MetadataPolicy::clean.
    if (metadata)
        object["metadata"] = std::string(rawValue(*metadata));
    json::putOptional(object, "expectedSourceSHA256", expectedSourceSHA256);
    json::putOptional(object, "byteLimit", byteLimit);
    // A missing key already reads as false, so only true has to be written.
    if (smallerOnly)
        object["smallerOnly"] = true;
    return object;
}

ConversionRequest ConversionRequest::fromJson(const Json& value)
{
    json::requireObject(value, "ConversionRequest");
    // One statement per member fixes the order of reading. As arguments of a single constructor
    // call they would be evaluated in an unspecified order, and a request with two faults could be
    // refused for either.
    FileURL source = FileURL::fromJson(json::requireMember(value, "source"));
    FileURL destination = FileURL::fromJson(json::requireMember(value, "destination"));
    TransformRequest transform = TransformRequest::fromJson(json::requireMember(value, "transform"));
    EncodingSettings encoding = EncodingSettings::fromJson(json::requireMember(value, "encoding"));
    const OrientationPolicy orientation = orientationPolicyFromJson(json::requireMember(value, "orientation"));
    const ResourceLimits limits = ResourceLimits::fromJson(json::requireMember(value, "limits"));
    const bool createDestinationDirectory = json::requireBool(value, "createDestinationDirectory");

    const Json* optimisationMember = json::optionalMember(value, "optimisation");
    OptimisationRequest optimisation =
        optimisationMember ? OptimisationRequest::fromJson(*optimisationMember) : OptimisationRequest::none();
    const Json* perceptualMember = json::optionalMember(value, "perceptual");
    PerceptualAssessmentRequest perceptual = perceptualMember ? PerceptualAssessmentRequest::fromJson(*perceptualMember)
                                                              : PerceptualAssessmentRequest::none();
    // Stays empty unless the key holds a value; there is no default policy to fall back on.
    std::optional<MetadataPolicy> metadata;
    if (const Json* policy = json::optionalMember(value, "metadata"))
        metadata = metadataPolicyNames.read(*policy);
    const bool metadataOnly = json::optionalBool(value, "metadataOnly").value_or(false);
    std::optional<std::string> expectedSourceSHA256 = json::optionalString(value, "expectedSourceSHA256");

    // The policy is passed as an optional even when empty, so this is the twelve-argument
    // constructor. The moved locals must not be used below.
    ConversionRequest request(std::move(source), std::move(destination), std::move(transform), std::move(encoding),
                              orientation, limits, createDestinationDirectory, std::move(optimisation),
                              std::move(perceptual), metadata, metadataOnly, std::move(expectedSourceSHA256));
    // Read last, so a fault in one of these two is reported only when every earlier member was
    // readable.
    request.byteLimit = json::optionalInteger(value, "byteLimit");
    request.smallerOnly = json::optionalBool(value, "smallerOnly").value_or(false);
    return request;
}

} // namespace veltrane
