/*
 * Declares the format enumeration, its name table and the free functions that look up facts about
 * a format. The same name table serves raw values, parsing and JSON, so a name changed there
 * changes all three.
 */
#pragma once
// The five image file formats the system recognises, and what each can store.

#include <array>
#include <optional>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct FormatTraits {
    bool supportsAlpha = false;
    bool supportsLosslessEncoding = false;
    bool supportsLossyEncoding = false;

    friend bool operator==(const FormatTraits&, const FormatTraits&) = default;

    Json toJson() const;
    static FormatTraits fromJson(const Json& value);
};

// The numeric order matters: the table in ImageFormat.cpp is indexed by it. A new format needs a
// row at the matching position there, an entry in imageFormatNames, and larger array sizes,
// including the 5 in allImageFormats.
enum class ImageFormat { jpeg, png, webp, heic, tiff };

inline constexpr json::EnumNames<ImageFormat, 5> imageFormatNames{{{
    {ImageFormat::jpeg, "jpeg"},
    {ImageFormat::png, "png"},
    {ImageFormat::webp, "webp"},
    {ImageFormat::heic, "heic"},
    {ImageFormat::tiff, "tiff"},
}}};

std::string_view rawValue(ImageFormat format);
std::optional<ImageFormat> imageFormatFromRawValue(std::string_view text);
std::array<ImageFormat, 5> allImageFormats();
std::string_view uniformTypeIdentifier(ImageFormat format);
std::string_view preferredExtension(ImageFormat format);
FormatTraits traits(ImageFormat format);
bool isV1OutputFormat(ImageFormat format);
// Whole, case-sensitive match; conforming vendor types are not matched.
std::optional<ImageFormat> imageFormatFromUniformTypeIdentifier(std::string_view identifier);

Json toJson(ImageFormat format);
ImageFormat imageFormatFromJson(const Json& value);

} // namespace veltrane
