/*
 * Checks how a capability report is put together from two lists of system type identifiers, what
 * the real provider answers on the machine running the tests, and how strictly the JSON form is
 * read back. The first test feeds in fixed lists, so its results do not depend on the machine; the
 * second asks the provider itself and holds only where the installed codecs match the two arrays
 * it states. The last removes keys from a good JSON form one at a time, then turns to equality and
 * hashing.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VeltraneEngine/sources/CodecCapabilityReport.h"

using namespace veltrane;

TEST(CodecCapabilityReport, BuiltFromTheSystemsIdentifierLists)
{
    struct Row {
        const char* label;
        std::vector<std::string> decodable, encodable;
        // One flag per format, at the index where allImageFormats() lists that format. An empty {}
        // in a row leaves all five false.
        std::array<bool, 5> canDecode, canEncode; // jpeg, png, webp, heic, tiff
        std::vector<std::string> sortedDecodable;
    };
    // In the third row com.compuserve.gif sets none of the five flags, yet it must still appear in
    // the report's identifier list.
    const Row rows[] = {
        {"nothing", {}, {}, {}, {}, {}},
        {"webp readable only",
         {"org.webmproject.webp"},
         {},
         {false, false, true, false, false},
         {},
         {"org.webmproject.webp"}},
        {"unsorted with extras and a duplicate",
         {"public.jpeg", "public.heic", "com.compuserve.gif", "public.jpeg", "public.heif"},
         {"public.png", "public.jpeg"},
         {true, false, false, true, false},
         {true, true, false, false, false},
         {"com.compuserve.gif", "public.heic", "public.heif", "public.jpeg", "public.jpeg"}},
        // Identifiers match exactly: no case folding, no conformance.
        {"near misses",
         {"Public.JPEG", "public.jpg", "public.tiff "},
         {"public.image"},
         {},
         {},
         {"Public.JPEG", "public.jpg", "public.tiff "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto report = CodecCapabilityReport::make(row.decodable, row.encodable, "Test");
        // Fatal on failure, because the loop below indexes five entries.
        ASSERT_EQ(report.codecs.size(), 5u);
        const auto formats = allImageFormats();
        for (std::size_t i = 0; i < 5; ++i) {
            const CodecCapability& codec = report.codecs[i];
            EXPECT_EQ(codec.format, formats[i]);
            EXPECT_EQ(codec.provider, "Test");
            EXPECT_EQ(codec.canDecode, row.canDecode[i]) << rawValue(codec.format);
            EXPECT_EQ(codec.canEncode, row.canEncode[i]) << rawValue(codec.format);
            EXPECT_EQ(codec.traits, traits(codec.format));
            // The lookup by format must find the same entry as the walk by index.
            EXPECT_EQ(report.capability(formats[i]), codec);
        }
        // Sorting must not merge duplicates: public.jpeg is given twice in the third row and
        // expected twice.
        EXPECT_EQ(report.decodableTypeIdentifiers, row.sortedDecodable);
        EXPECT_TRUE(std::is_sorted(report.encodableTypeIdentifiers.begin(), report.encodableTypeIdentifiers.end()));
        // With the order checked above, an equal count shows that no identifier was dropped or
        // added.
        EXPECT_EQ(report.encodableTypeIdentifiers.size(), row.encodable.size());
        EXPECT_EQ(CodecCapabilityReport::fromJson(report.toJson()), report);
    }
    // A default-made report has no codec entries, so a lookup finds nothing rather than a codec
    // with false flags.
    EXPECT_FALSE(CodecCapabilityReport{}.capability(ImageFormat::png));
}

TEST(CodecCapabilityReport, ThisMachine)
{
    const auto report = ImageIOCodecCapabilityProvider().capabilityReport();
    EXPECT_EQ(ImageIOCodecCapabilityProvider::providerName, "ImageIO");
    const std::array<bool, 5> canDecode{true, true, true, true, true};
    // All five formats can be read but just JPEG and PNG written, which is why the encodable list
    // below has two identifiers.
    const std::array<bool, 5> canEncode{true, true, false, false, false};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report.codecs[i].provider, "ImageIO");
        EXPECT_EQ(report.codecs[i].canDecode, canDecode[i]) << i;
        EXPECT_EQ(report.codecs[i].canEncode, canEncode[i]) << i;
    }
    EXPECT_EQ(report.encodableTypeIdentifiers, (std::vector<std::string>{"public.jpeg", "public.png"}));
    // Every call asks afresh and gets the same answer on an unchanged machine.
    EXPECT_EQ(ImageIOCodecCapabilityProvider().capabilityReport(), report);
}

TEST(CodecCapabilityReport, JsonFormRequiresEveryKey)
{
    const auto report = CodecCapabilityReport::make({"public.png"}, {"public.png"}, "ImageIO");
    const Json json = report.toJson();
    // Entry 1 is PNG, the second format in the report's fixed order.
    EXPECT_EQ(json["codecs"][1], json::parse(R"({"format":"png","provider":"ImageIO","canDecode":true,"canEncode":true,
        "traits":{"supportsAlpha":true,"supportsLosslessEncoding":true,"supportsLossyEncoding":false}})"));
    for (const char* key : {"codecs", "decodableTypeIdentifiers", "encodableTypeIdentifiers"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(CodecCapabilityReport::fromJson(missing), JsonDecodingError) << key;
    }
    for (const char* key : {"format", "provider", "canDecode", "canEncode", "traits"}) {
        Json missing = json;
        missing["codecs"][0].erase(key);
        EXPECT_THROW(CodecCapabilityReport::fromJson(missing), JsonDecodingError) << key;
    }
    Json badFormat = json;
    // The key is present here, but its value names none of the formats, and that must fail like a
    // missing key.
    badFormat["codecs"][0]["format"] = "gif";
    EXPECT_THROW(CodecCapabilityReport::fromJson(badFormat), JsonDecodingError);

    // Equal capabilities hash alike; a changed flag changes the hash.
    std::unordered_set<CodecCapability> set(report.codecs.begin(), report.codecs.end());
    EXPECT_EQ(set.size(), 5u);
    // Flipping one flag must make the codec a different set member, so equality and hash both have
    // to take canEncode into account.
    CodecCapability changed = report.codecs[0];
    changed.canEncode = !changed.canEncode;
    EXPECT_FALSE(set.contains(changed));
    EXPECT_TRUE(set.contains(report.codecs[0]));
}
