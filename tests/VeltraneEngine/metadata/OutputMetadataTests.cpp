/*
 * The test writes an OutputMetadata value as JSON, compares it with a literal document and reads
 * it back from the dumped text. That same JSON is then the valid base for the refusals: each row
 * replaces the value of one key, and fromJson must answer with JsonDecodingError.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/metadata/OutputMetadata.h"

using namespace veltrane;

TEST(OutputMetadata, JsonCarriesThePacketAsBase64)
{
    // In hex the seven bytes are 3C 3F 78, 70 00 FF and 80, which encode as PD94, cAD/ and gA==.
    // The 0xFF yields the slash of the alphabet, and the lone last byte needs two padding signs.
    const std::vector<std::uint8_t> packet = {'<', '?', 'x', 'p', 0x00, 0xFF, 0x80};
    const OutputMetadata metadata{MetadataPolicy::professional,
                                  packet,
                                  {MetadataItem{"exif:DateTimeOriginal", MetadataCategory::dateTime, "tag"}},
                                  {MetadataItem{"Embedded thumbnail", MetadataCategory::thumbnail, "container"}},
                                  {MetadataItem{"MakerNote", MetadataCategory::makerNotes, "tag"}}};
    const Json written = metadata.toJson();
    EXPECT_EQ(written, Json::parse(R"({
        "policy": "professional",
        "xmp": "PD94cAD/gA==",
        "kept": [{"name": "exif:DateTimeOriginal", "category": "dateTime", "source": "tag"}],
        "removed": [{"name": "Embedded thumbnail", "category": "thumbnail", "source": "container"}],
        "notCarried": [{"name": "MakerNote", "category": "makerNotes", "source": "tag"}]
    })"));
    EXPECT_EQ(OutputMetadata::fromJson(Json::parse(written.dump())), metadata);

    const OutputMetadata empty{MetadataPolicy::clean, std::nullopt, {}, {}, {}};
    EXPECT_EQ(empty.toJson(), Json::parse(R"({"policy":"clean","kept":[],"removed":[],"notCarried":[]})"));
    // No packet and a packet of no bytes are different values; the absent one leaves the xmp key
    // out instead of writing null.
    EXPECT_NE(empty, (OutputMetadata{MetadataPolicy::clean, std::vector<std::uint8_t>{}, {}, {}, {}}));

    // Packets of every length modulo three read back byte for byte.
    for (std::size_t length = 0; length < 7; ++length) {
        const std::vector<std::uint8_t> bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(json::asBytes(json::writeBytes(bytes)), bytes) << length;
    }

    struct Bad {
        const char* what;
        const char* key;
        Json value;
    };
    const std::vector<Bad> bads = {
        {"unknown policy", "policy", "strict"},
        {"packet outside the alphabet", "xmp", "PD94c*D/gA=="},
        {"packet with a cut quartet", "xmp", "PD94cAD/gA="},
        {"padding inside the packet", "xmp", "PD==cAD/gA=="},
        {"packet with white space", "xmp", " PD94cAD/gA=="},
        {"packet as bytes array", "xmp", Json::parse("[60, 63]")},
        {"item category unknown", "kept", Json::parse(R"([{"name":"x","category":"gps","source":"tag"}])")},
        {"item without source", "removed", Json::parse(R"([{"name":"x","category":"location"}])")},
        {"list missing", "notCarried", nullptr},
    };
    for (const Bad& bad : bads) {
        // A fresh copy per row keeps earlier damage out, so the throw comes from this row's key
        // alone.
        Json changed = written;
        changed[bad.key] = bad.value;
        EXPECT_THROW(OutputMetadata::fromJson(changed), JsonDecodingError) << bad.what;
    }
}
