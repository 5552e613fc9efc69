/*
 * Pins the names, identifiers, extensions and traits of the image formats, and the validity, pixel
 * count and text of pixel sizes. One row per format drives the lookups in both directions, so a
 * value changed on one side only fails here.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/ImageFormat.h"

using namespace veltrane;

TEST(ImageFormat, Table)
{
    struct Row {
        ImageFormat format;
        const char* raw;
        const char* identifier;
        const char* extension;
        FormatTraits traits;
        bool output;
    };
    // Row order matters: the loop compares each row with the entry at the same index of
    // allImageFormats, so a new format needs a row in the matching place. HEIC and TIFF are known
    // formats but not output formats.
    const std::vector<Row> rows = {
        {ImageFormat::jpeg, "jpeg", "public.jpeg", "jpg", {false, false, true}, true},
        {ImageFormat::png, "png", "public.png", "png", {true, true, false}, true},
        {ImageFormat::webp, "webp", "org.webmproject.webp", "webp", {true, true, true}, true},
        {ImageFormat::heic, "heic", "public.heic", "heic", {true, false, true}, false},
        {ImageFormat::tiff, "tiff", "public.tiff", "tiff", {true, true, false}, false},
    };
    const auto all = allImageFormats();
    // ASSERT ends the test on a size mismatch, before the loop could index past the end of the
    // other list.
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(all[i], r.format);
        EXPECT_EQ(rawValue(r.format), r.raw);
        EXPECT_EQ(uniformTypeIdentifier(r.format), r.identifier);
        EXPECT_EQ(preferredExtension(r.format), r.extension);
        EXPECT_EQ(traits(r.format), r.traits);
        EXPECT_EQ(isV1OutputFormat(r.format), r.output);
        EXPECT_EQ(imageFormatFromUniformTypeIdentifier(r.identifier), r.format);
        EXPECT_EQ(imageFormatFromJson(toJson(r.format)), r.format);
        EXPECT_EQ(FormatTraits::fromJson(r.traits.toJson()), r.traits);
    }
    // Raw values match exactly: an extension such as "jpg" or a different letter case gives no
    // format.
    for (const char* text : {"jpg", "JPEG", "tif", ""})
        EXPECT_FALSE(imageFormatFromRawValue(text)) << text;
    EXPECT_THROW(imageFormatFromJson(Json("jpg")), JsonDecodingError);
    EXPECT_FALSE(imageFormatFromUniformTypeIdentifier("com.compuserve.gif"));
    EXPECT_FALSE(imageFormatFromUniformTypeIdentifier("PUBLIC.JPEG"));
    EXPECT_THROW(FormatTraits::fromJson(Json::parse(R"({"supportsAlpha":true,"supportsLossyEncoding":false})")),
                 JsonDecodingError);
    EXPECT_EQ(engineInfo::version, "1.0.0");
}

TEST(PixelSize, CountsAndText)
{
    struct Case {
        PixelSize size;
        bool valid;
        std::optional<std::int64_t> count;
        const char* text;
    };
    // Validity and count are separate. 65536 by 65536 gives 4294967296, already too large for 32
    // bits; 4294967296 squared is 2^64, beyond std::int64_t, so that size stays valid but has no
    // count. A zero or negative side makes the size invalid and leaves the count absent too.
    const std::vector<Case> cases = {
        {{0, 100}, false, std::nullopt, "0 \u00D7 100"},
        {{1, 1}, true, 1, "1 \u00D7 1"},
        {{65536, 65536}, true, 4294967296, "65536 \u00D7 65536"},
        {{4294967296, 4294967296}, true, std::nullopt, "4294967296 \u00D7 4294967296"},
        {{-3, 5}, false, std::nullopt, "-3 \u00D7 5"},
        {{6000, 4000}, true, 24000000, "6000 \u00D7 4000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.size.isValid(), c.valid);
        EXPECT_EQ(c.size.pixelCount(), c.count);
        EXPECT_EQ(c.size.description(), c.text);
        // Invalid sizes survive the round trip as well, so a size that was read still needs its
        // isValid check.
        EXPECT_EQ(PixelSize::fromJson(c.size.toJson()), c.size);
    }
    EXPECT_THROW(PixelSize::fromJson(Json::parse(R"({"width":1.5,"height":2})")), JsonDecodingError);
    EXPECT_THROW(PixelSize::fromJson(Json::parse(R"({"width":1})")), JsonDecodingError);
}
