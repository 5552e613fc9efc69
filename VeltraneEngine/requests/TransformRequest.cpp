/*
 * Converts a transform request and its parts to and from JSON, and supplies the colour check, the
 * background description and the shared identity request. Flat records such as CropRectangle use a
 * field table for both directions. Resize and CanvasBackground hold one of several alternatives,
 * so they are written as a named case with its values. TransformRequest joins the pieces by
 * calling each part's own conversion, and its reader mirrors its writer key by key.
 */
#include "VeltraneEngine/requests/TransformRequest.h"

#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Both comparisons are false for NaN and one is false for either infinity, so no separate finite
// check is needed. Both ends are included.
bool isUnitInterval(double value) { return value >= 0.0 && value <= 1.0; }

} // namespace

namespace {

constexpr auto cropFields =
    json::fields(json::required("x", &CropRectangle::x), json::required("y", &CropRectangle::y),
                 json::required("width", &CropRectangle::width), json::required("height", &CropRectangle::height));

} // namespace

Json CropRectangle::toJson() const { return cropFields.write(*this); }

CropRectangle CropRectangle::fromJson(const Json& value) { return cropFields.read(value, "CropRectangle"); }

namespace {

// Both coordinates are required: a focal point given with x alone is not completed with the
// default 0.5 for y.
constexpr auto focalPointFields =
    json::fields(json::required("x", &FocalPoint::x), json::required("y", &FocalPoint::y));

} // namespace

Json FocalPoint::toJson() const { return focalPointFields.write(*this); }

FocalPoint FocalPoint::fromJson(const Json& value) { return focalPointFields.read(value, "FocalPoint"); }

namespace {

constexpr auto insetFields =
    json::fields(json::required("top", &EdgeInsets::top), json::required("left", &EdgeInsets::left),
                 json::required("bottom", &EdgeInsets::bottom), json::required("right", &EdgeInsets::right));

} // namespace

Json EdgeInsets::toJson() const { return insetFields.write(*this); }

EdgeInsets EdgeInsets::fromJson(const Json& value) { return insetFields.read(value, "EdgeInsets"); }

bool RGBColour::isValid() const noexcept
{
    return isUnitInterval(red) && isUnitInterval(green) && isUnitInterval(blue);
}

namespace {

constexpr auto colourFields =
    json::fields(json::required("red", &RGBColour::red), json::required("green", &RGBColour::green),
                 json::required("blue", &RGBColour::blue));

} // namespace

Json RGBColour::toJson() const { return colourFields.write(*this); }

// Does not call isValid, so a red of 1.5 arrives as 1.5 and whoever uses the colour must test it.
RGBColour RGBColour::fromJson(const Json& value) { return colourFields.read(value, "RGBColour"); }

Json Resize::toJson() const
{
    // get_if gives null for an alternative that is not held, so the two tests pick the case and
    // Original is what remains.
    if (const auto* exact = std::get_if<Exact>(&value)) {
        Json values{{"width", exact->width}, {"height", exact->height}, {"fit", rawValue(exact->fit)}};
        // Left out when absent rather than written as the centre, so reading back restores the
        // same empty optional and the two requests compare equal.
        if (exact->focalPoint)
            values["focalPoint"] = exact->focalPoint->toJson();
        return json::writeCase("exact", std::move(values));
    }
    if (const auto* bounded = std::get_if<Bounded>(&value)) {
        // Starts as an empty object, so the case still carries an object when neither maximum is
        // set.
        Json values = Json::object();
        json::putOptional(values, "maxWidth", bounded->maxWidth);
        json::putOptional(values, "maxHeight", bounded->maxHeight);
        return json::writeCase("bounded", std::move(values));
    }
    return json::writeCase("original");
}

Resize Resize::fromJson(const Json& value)
{
    // The names listed here must match the branches below: a case added to the list without a
    // branch would fall through to original.
    const json::CaseObject c = json::readCase(value, {"exact", "bounded", "original"});
    if (c.name == "exact") {
        const Json* focal = json::optionalMember(c.values, "focalPoint");
        // C++ leaves the evaluation order of these arguments open, so when several members are
        // bad, which one is reported first is not fixed.
        return Resize::exact(json::requireInteger(c.values, "width"), json::requireInteger(c.values, "height"),
                             fitModeNames.read(json::requireMember(c.values, "fit")),
                             focal ? std::optional(FocalPoint::fromJson(*focal)) : std::nullopt);
    }
    if (c.name == "bounded")
        return Resize::bounded(json::optionalInteger(c.values, "maxWidth"),
                               json::optionalInteger(c.values, "maxHeight"));
    return Resize::original();
}

std::string CanvasBackground::description() const
{
    // Null means transparent, so the pointer must be tested before any component is read. White
    // gives "sRGB (1.000, 1.000, 1.000)".
    const RGBColour* c = colourValue();
    if (!c)
        return "transparent";
    return "sRGB (" + numberText::fixed(c->red, 3) + ", " + numberText::fixed(c->green, 3) + ", " +
           numberText::fixed(c->blue, 3) + ")";
}

Json CanvasBackground::toJson() const
{
    // The colour sits under the key "_0" inside its case, and fromJson looks it up under the same
    // key; changing one side alone breaks the round trip.
    if (const RGBColour* c = colourValue())
        return json::writeCase("colour", Json{{"_0", c->toJson()}});
    return json::writeCase("transparent");
}

CanvasBackground CanvasBackground::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"colour", "transparent"});
    if (c.name == "colour")
        return CanvasBackground::colour(RGBColour::fromJson(json::requireMember(c.values, "_0")));
    return CanvasBackground::transparent();
}

// toJson writes these names and fromJson reads them through the same tables, so renaming an entry
// changes the stored form and documents with the old name no longer match.
std::string_view rawValue(FitMode value) { return fitModeNames.name(value); }
std::string_view rawValue(UpscalingPolicy value) { return upscalingPolicyNames.name(value); }
std::string_view rawValue(ColourPolicy value) { return colourPolicyNames.name(value); }
std::string_view rawValue(UntaggedSourcePolicy value) { return untaggedSourcePolicyNames.name(value); }
std::string_view rawValue(BitDepthPolicy value) { return bitDepthPolicyNames.name(value); }
std::string_view rawValue(ResamplingMethod value) { return resamplingMethodNames.name(value); }
std::string_view rawValue(GainMapPolicy value) { return gainMapPolicyNames.name(value); }

const TransformRequest& TransformRequest::identity()
{
    // Callers share this one constant object and must copy it before changing any member.
    static const TransformRequest request{};
    return request;
}

Json TransformRequest::toJson() const
{
    // These nine members are written even when they hold their defaults, because fromJson requires
    // each of them.
    Json object{
        {"resize", resize.toJson()},         {"padding", padding.toJson()},
        {"background", background.toJson()}, {"upscaling", rawValue(upscaling)},
        {"colour", rawValue(colour)},        {"untaggedSource", rawValue(untaggedSource)},
        {"bitDepth", rawValue(bitDepth)},    {"resampling", rawValue(resampling)},
        {"gainMap", rawValue(gainMap)},
    };
    // The three optional members are added only when set. An absent key stands for an empty
    // optional, so an identity request has none of them.
    if (crop)
        object["crop"] = crop->toJson();
    if (flattenBackground)
        object["flattenBackground"] = flattenBackground->toJson();
    if (subjectMask)
        object["subjectMask"] = subjectMask->toJson();
    return object;
}

TransformRequest TransformRequest::fromJson(const Json& value)
{
    json::requireObject(value, "TransformRequest");
    // Starts from the identity defaults, but only crop, flattenBackground and subjectMask can keep
    // theirs; every other member is overwritten from the document. Members are read one statement
    // at a time, so with several bad ones the first in this order is reported.
    TransformRequest request;
    if (const Json* crop = json::optionalMember(value, "crop"))
        request.crop = CropRectangle::fromJson(*crop);
    request.resize = Resize::fromJson(json::requireMember(value, "resize"));
    request.padding = EdgeInsets::fromJson(json::requireMember(value, "padding"));
    request.background = CanvasBackground::fromJson(json::requireMember(value, "background"));
    request.upscaling = upscalingPolicyNames.read(json::requireMember(value, "upscaling"));
    request.colour = colourPolicyNames.read(json::requireMember(value, "colour"));
    request.untaggedSource = untaggedSourcePolicyNames.read(json::requireMember(value, "untaggedSource"));
    request.bitDepth = bitDepthPolicyNames.read(json::requireMember(value, "bitDepth"));
    if (const Json* flatten = json::optionalMember(value, "flattenBackground"))
        request.flattenBackground = RGBColour::fromJson(*flatten);
    request.resampling = resamplingMethodNames.read(json::requireMember(value, "resampling"));
    request.gainMap = gainMapPolicyNames.read(json::requireMember(value, "gainMap"));
    if (const Json* mask = json::optionalMember(value, "subjectMask"))
        request.subjectMask = SubjectMaskReference::fromJson(*mask);
    return request;
}

} // namespace veltrane
