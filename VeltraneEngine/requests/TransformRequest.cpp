#include "VeltraneEngine/requests/TransformRequest.h"

#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane {

namespace {

bool isUnitInterval(double value) { return value >= 0.0 && value <= 1.0; }

} // namespace

Json CropRectangle::toJson() const { return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

CropRectangle CropRectangle::fromJson(const Json& value)
{
    json::requireObject(value, "CropRectangle");
    return CropRectangle{json::requireDouble(value, "x"), json::requireDouble(value, "y"),
                         json::requireDouble(value, "width"), json::requireDouble(value, "height")};
}

Json FocalPoint::toJson() const { return Json{{"x", x}, {"y", y}}; }

FocalPoint FocalPoint::fromJson(const Json& value)
{
    json::requireObject(value, "FocalPoint");
    return FocalPoint{json::requireDouble(value, "x"), json::requireDouble(value, "y")};
}

Json EdgeInsets::toJson() const { return Json{{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}}; }

EdgeInsets EdgeInsets::fromJson(const Json& value)
{
    json::requireObject(value, "EdgeInsets");
    return EdgeInsets{json::requireInteger(value, "top"), json::requireInteger(value, "left"),
                      json::requireInteger(value, "bottom"), json::requireInteger(value, "right")};
}

bool RGBColour::isValid() const noexcept
{
    return isUnitInterval(red) && isUnitInterval(green) && isUnitInterval(blue);
}

Json RGBColour::toJson() const { return Json{{"red", red}, {"green", green}, {"blue", blue}}; }

RGBColour RGBColour::fromJson(const Json& value)
{
    json::requireObject(value, "RGBColour");
    return RGBColour{json::requireDouble(value, "red"), json::requireDouble(value, "green"),
                     json::requireDouble(value, "blue")};
}

Json Resize::toJson() const
{
    if (const auto* exact = std::get_if<Exact>(&value)) {
        Json values{{"width", exact->width}, {"height", exact->height}, {"fit", rawValue(exact->fit)}};
        if (exact->focalPoint)
            values["focalPoint"] = exact->focalPoint->toJson();
        return json::writeCase("exact", std::move(values));
    }
    if (const auto* bounded = std::get_if<Bounded>(&value)) {
        Json values = Json::object();
        json::putOptional(values, "maxWidth", bounded->maxWidth);
        json::putOptional(values, "maxHeight", bounded->maxHeight);
        return json::writeCase("bounded", std::move(values));
    }
    return json::writeCase("original");
}

Resize Resize::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"exact", "bounded", "original"});
    if (c.name == "exact") {
        const Json* focal = json::optionalMember(c.values, "focalPoint");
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
    const RGBColour* c = colourValue();
    if (!c)
        return "transparent";
    return "sRGB (" + numberText::fixed(c->red, 3) + ", " + numberText::fixed(c->green, 3) + ", " +
           numberText::fixed(c->blue, 3) + ")";
}

Json CanvasBackground::toJson() const
{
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

std::string_view rawValue(FitMode value) { return fitModeNames.name(value); }
std::string_view rawValue(UpscalingPolicy value) { return upscalingPolicyNames.name(value); }
std::string_view rawValue(ColourPolicy value) { return colourPolicyNames.name(value); }
std::string_view rawValue(UntaggedSourcePolicy value) { return untaggedSourcePolicyNames.name(value); }
std::string_view rawValue(BitDepthPolicy value) { return bitDepthPolicyNames.name(value); }
std::string_view rawValue(ResamplingMethod value) { return resamplingMethodNames.name(value); }
std::string_view rawValue(GainMapPolicy value) { return gainMapPolicyNames.name(value); }

const TransformRequest& TransformRequest::identity()
{
    static const TransformRequest request{};
    return request;
}

Json TransformRequest::toJson() const
{
    Json object{
        {"resize", resize.toJson()},         {"padding", padding.toJson()},
        {"background", background.toJson()}, {"upscaling", rawValue(upscaling)},
        {"colour", rawValue(colour)},        {"untaggedSource", rawValue(untaggedSource)},
        {"bitDepth", rawValue(bitDepth)},    {"resampling", rawValue(resampling)},
        {"gainMap", rawValue(gainMap)},
    };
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
