/*
 * Answers questions about an image format from two sources: imageFormatNames for the raw names
 * used in JSON, and formatTable for type identifiers, extensions, traits and the V1 flag. Lookups
 * by format index the table directly, while the lookup by identifier scans it.
 */
#include "VeltraneEngine/requests/ImageFormat.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

struct FormatRow {
    ImageFormat format;
    std::string_view identifier;
    std::string_view extension;
    FormatTraits traits;
    bool isV1Output;
};

// Rows must stay in the order of the ImageFormat enumerators, because row() uses the enumerator's
// number as the index: webp is 2 and so takes the third row. The inner braces give alpha, lossless
// and lossy in that order, so JPEG's {false, false, true} means lossy only.
constexpr std::array<FormatRow, 5> formatTable{{
    {ImageFormat::jpeg, "public.jpeg", "jpg", {false, false, true}, true},
    {ImageFormat::png, "public.png", "png", {true, true, false}, true},
    {ImageFormat::webp, "org.webmproject.webp", "webp", {true, true, true}, true},
    {ImageFormat::heic, "public.heic", "heic", {true, false, true}, false},
    {ImageFormat::tiff, "public.tiff", "tiff", {true, true, false}, false},
}};

const FormatRow& row(ImageFormat format) { return formatTable[static_cast<std::size_t>(format)]; }

} // namespace

namespace {

constexpr auto traitFields =
    json::fields(json::required("supportsAlpha", &FormatTraits::supportsAlpha),
                 json::required("supportsLosslessEncoding", &FormatTraits::supportsLosslessEncoding),
                 json::required("supportsLossyEncoding", &FormatTraits::supportsLossyEncoding));

} // namespace

Json FormatTraits::toJson() const { return traitFields.write(*this); }

FormatTraits FormatTraits::fromJson(const Json& value) { return traitFields.read(value, "FormatTraits"); }

std::string_view rawValue(ImageFormat format) { return imageFormatNames.name(format); }

std::optional<ImageFormat> imageFormatFromRawValue(std::string_view text) { return imageFormatNames.parse(text); }

std::array<ImageFormat, 5> allImageFormats() { return imageFormatNames.allCases(); }

std::string_view uniformTypeIdentifier(ImageFormat format) { return row(format).identifier; }

std::string_view preferredExtension(ImageFormat format) { return row(format).extension; }

FormatTraits traits(ImageFormat format) { return row(format).traits; }

bool isV1OutputFormat(ImageFormat format) { return row(format).isV1Output; }

// Compares against each row in turn; an identifier that equals none, the empty string included,
// gives no value.
std::optional<ImageFormat> imageFormatFromUniformTypeIdentifier(std::string_view identifier)
{
    for (const FormatRow& r : formatTable)
        if (r.identifier == identifier)
            return r.format;
    return std::nullopt;
}

Json toJson(ImageFormat format) { return Json(std::string(rawValue(format))); }

ImageFormat imageFormatFromJson(const Json& value) { return imageFormatNames.read(value); }

} // namespace veltrane
