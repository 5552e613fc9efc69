#pragma once
// One metadata entry found in a file: its name, its category and where it came from.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class MetadataCategory {
    location,
    deviceIdentity,
    deviceModel,
    captureSettings,
    dateTime,
    authorshipRights,
    descriptive,
    editingHistory,
    aiDisclosure,
    generationParameters,
    technical,
    renderingCritical,
    thumbnail,
    makerNotes,
    unknown,
};

inline constexpr json::EnumNames<MetadataCategory, 15> metadataCategoryNames{{{
    {MetadataCategory::location, "location"},
    {MetadataCategory::deviceIdentity, "deviceIdentity"},
    {MetadataCategory::deviceModel, "deviceModel"},
    {MetadataCategory::captureSettings, "captureSettings"},
    {MetadataCategory::dateTime, "dateTime"},
    {MetadataCategory::authorshipRights, "authorshipRights"},
    {MetadataCategory::descriptive, "descriptive"},
    {MetadataCategory::editingHistory, "editingHistory"},
    {MetadataCategory::aiDisclosure, "aiDisclosure"},
    {MetadataCategory::generationParameters, "generationParameters"},
    {MetadataCategory::technical, "technical"},
    {MetadataCategory::renderingCritical, "renderingCritical"},
    {MetadataCategory::thumbnail, "thumbnail"},
    {MetadataCategory::makerNotes, "makerNotes"},
    {MetadataCategory::unknown, "unknown"},
}}};

std::string_view rawValue(MetadataCategory category);

struct MetadataItem {
    std::string name; // "exif:DateTimeOriginal", or a fixed description such as "ICC profile"
    MetadataCategory category = MetadataCategory::unknown;
    std::string source; // "tag" or "container"
    // Which picture of a file holding several (a multi-picture JPEG) the entry
    // belongs to, counting the first as 1; absent for the first picture.
    std::optional<std::int64_t> picture = std::nullopt;

    friend bool operator==(const MetadataItem&, const MetadataItem&) = default;

    Json toJson() const;
    static MetadataItem fromJson(const Json& value);
};

// A list of items as a JSON array, in list order.
Json toJson(const std::vector<MetadataItem>& items);

} // namespace veltrane

template <> struct std::hash<veltrane::MetadataItem> {
    std::size_t operator()(const veltrane::MetadataItem& item) const noexcept
    {
        std::size_t h = std::hash<std::string>{}(item.name);
        h ^= std::hash<int>{}(static_cast<int>(item.category)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::string>{}(item.source) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::int64_t>{}(item.picture.value_or(1)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
