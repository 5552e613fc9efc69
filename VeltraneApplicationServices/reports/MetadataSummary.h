#pragma once
// What a source image's metadata holds, category by category, and what an
// output made under a metadata policy keeps, removes or cannot carry, with a
// statement about a signed provenance manifest and whether an embedded
// thumbnail goes. A pure function of the inspection and the planned metadata.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataItem.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/sources/ProfileWarnings.h"

namespace veltrane {

struct MetadataSummary {
    struct Category {
        MetadataCategory category = MetadataCategory::unknown;
        std::string title;
        // Each list: distinct NFC names in code-point order.
        std::vector<std::string> found;
        std::vector<std::string> kept;
        std::vector<std::string> removed;
        std::vector<std::string> notCarried;

        friend bool operator==(const Category&, const Category&) = default;

        // The category's case name, "location".
        std::string_view id() const { return rawValue(category); }
        // The source holds metadata of this category.
        bool isPresent() const noexcept { return !found.empty(); }

        Json toJson() const;
    };

    // Another picture of a multi-picture file and the categories of what it
    // holds, besides the technical and rendering-critical entries every picture has.
    struct OtherPicture {
        std::int64_t picture = 2;                 // the first picture is 1
        std::vector<MetadataCategory> categories; // in category order

        friend bool operator==(const OtherPicture&, const OtherPicture&) = default;
    };

    MetadataPolicy policy = MetadataPolicy::clean;
    bool metadataOnly = false;
    // One entry per category, in category order.
    std::vector<Category> categories;
    // None when the source carries no signed manifest.
    std::optional<std::string> provenance;
    bool thumbnailRemoved = false;
    // In picture order; empty for a file of one picture.
    std::vector<OtherPicture> otherPictures;
    // Why the file's embedded colour profile goes into no output, whatever the
    // policy and route: the colours are read without it. None when the file has
    // no profile or its colours are read with it.
    std::optional<profileWarnings::UnusedProfile> profileNotCarried;

    // Records that no output carries the file's profile, and why: the colour
    // profile category finds it and lists it as not carried.
    void leaveOutProfile(profileWarnings::UnusedProfile why);

    friend bool operator==(const MetadataSummary&, const MetadataSummary&) = default;

    MetadataSummary() = default;
    MetadataSummary(const MetadataInspection& inspection, const OutputMetadata& planned, bool metadataOnly);

    // Reads what an inspection reads of the file (ImageInspector::readForInspection),
    // inspects its metadata and plans it for the policy from the same image
    // source, then summarises. The reading and inspection errors pass unchanged.
    static MetadataSummary ofFile(const std::filesystem::path& fileURL, MetadataPolicy policy, bool metadataOnly);
    // The same for the bytes of a file already read; throws invalidInput when they are no image.
    static MetadataSummary ofBytes(platform::SharedBytes bytes, MetadataPolicy policy, bool metadataOnly);
    static MetadataSummary ofSource(const std::shared_ptr<const platform::ImageSource>& source, MetadataPolicy policy,
                                    bool metadataOnly);

    // The names of the items in a category: NFC, distinct, in code-point order;
    // an item of another picture is named with it ("exif:GPSLatitude (picture 2)").
    static std::vector<std::string> namesIn(const std::vector<MetadataItem>& items, MetadataCategory category);

    // "provenance" and "profileNotCarried" are left out when absent, "otherPictures" when empty.
    Json toJson() const;
};

namespace metadataSummaryText {

struct CategoryTitle {
    MetadataCategory category;
    std::string_view title;
};

// In category order.
inline constexpr std::array<CategoryTitle, 15> categoryTitles{{
    {MetadataCategory::location, "Location"},
    {MetadataCategory::deviceIdentity, "Device identity"},
    {MetadataCategory::deviceModel, "Device model"},
    {MetadataCategory::captureSettings, "Capture settings"},
    {MetadataCategory::dateTime, "Dates and times"},
    {MetadataCategory::authorshipRights, "Authorship and rights"},
    {MetadataCategory::descriptive, "Descriptions and keywords"},
    {MetadataCategory::editingHistory, "Editing history"},
    {MetadataCategory::aiDisclosure, "AI disclosure"},
    {MetadataCategory::generationParameters, "Generation parameters"},
    {MetadataCategory::technical, "Technical"},
    {MetadataCategory::renderingCritical, "Colour profile and orientation"},
    {MetadataCategory::thumbnail, "Embedded thumbnail"},
    {MetadataCategory::makerNotes, "Maker notes"},
    {MetadataCategory::unknown, "Other"},
}};

// Neither route carries a manifest into its output: the metadata-only rewrite
// leaves it out just as re-encoding does, so that statement says so.
inline constexpr std::string_view provenanceMetadataOnly =
    "Signed manifest detected. Not carried: the metadata-only output leaves it out, as every Veltrane output does. "
    "Verify the source independently with a C2PA validator.";
inline constexpr std::string_view provenanceReencoded =
    "Signed manifest detected. Expected to no longer validate: re-encoding changes the file, so the signature "
    "cannot survive. Veltrane never re-signs, strips silently or imitates credentials.";

std::string_view title(MetadataCategory category);

} // namespace metadataSummaryText

} // namespace veltrane
