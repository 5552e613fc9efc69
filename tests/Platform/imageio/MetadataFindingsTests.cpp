// What the metadata library is handed of a source: never a colour profile,
// which it would put together or inflate whole, whatever size its stream holds,
// where our own reader stops at the length the profile declares.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataFindings.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

// A zlib stream of `inflated` bytes: a profile header declaring them all, then
// zeros; deflated piece by piece, so the test never holds them.
std::string profileStream(std::uint32_t inflated)
{
    std::string header(128, '\0');
    for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<char>(inflated >> (24 - 8 * i));
    header.replace(12, 12, "mntrRGB XYZ ");
    header.replace(36, 4, "acsp");
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    std::string out;
    const std::string zeros(1 << 20, '\0');
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = inflated;
    const auto feed = [&](const std::string& piece, std::size_t size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(header, header.size(), Z_NO_FLUSH);
    left -= header.size();
    while (left > 0) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= size;
        feed(zeros, size, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&stream);
    return out;
}

bool holdsChunk(std::span<const std::uint8_t> png, std::string_view type)
{
    PngChunkWalker walker(png);
    while (const auto chunk = walker.next())
        if (chunk->is(type))
            return true;
    return false;
}

bool holds(std::span<const std::uint8_t> bytes, std::string_view text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace

// A 200 MB profile that a 200 KB chunk inflates to, alone or beside EXIF and
// XMP, in chunks that lead to the end or not, and a JPEG's profile segments:
// the library is handed a copy without them, and still reads everything else.
TEST(MetadataFindings, TheLibraryIsNeverHandedAColourProfile)
{
    const std::string bomb = pngChunk("iCCP", "Bomb\0\0"s + profileStream(200'000'000));
    ASSERT_LT(bomb.size(), 1u << 20);
    const std::string exif = "Exif\0\0"s + tiffStructure({{0x010F, 2, 5, tiffDataOffset(1)}}, "Seed\0"s);
    const std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                            "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/png\"/>"
                            "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const std::string xmpChunk = pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0"s + xmp);
    const std::string withMetadata = minimalPNG(8, 8, bomb + pngChunk("eXIf", exif.substr(6)) + xmpChunk);
    // The last chunk states more bytes than follow it.
    const std::string cut = pngSignature() + pngHeaderChunk(8, 8) + bomb + pngChunk("eXIf", exif.substr(6)) +
                            "\x00\x01\x00\x00tEXtab"s;
    const std::string jpeg = readFile(std::filesystem::path(VELTRANE_TEST_FIXTURES) / "decode/rgb.jpg");
    const std::string profile = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    const std::string jpegWithProfile =
        jpeg.substr(0, 2) + jpegSegment(0xE1, exif) + jpegSegment(0xE2, "ICC_PROFILE\0\1\1"s + profile) + jpeg.substr(2);
    struct Shape {
        const char* name;
        std::string bytes;
        bool exifRead, xmpRead, refused;
    };
    const Shape shapes[] = {
        {"a PNG's profile alone", minimalPNG(8, 8, bomb), false, false, false},
        {"a PNG's profile beside EXIF and XMP", withMetadata, true, true, false},
        {"a PNG's profile before a cut chunk", cut, true, false, false},
        {"a JPEG's profile beside EXIF", jpegWithProfile, true, false, false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Bytes bytes = toBytes(shape.bytes);
        const auto handed = headerReading::sourceForLibrary(bytes);
        ASSERT_TRUE(handed);
        EXPECT_FALSE(holdsChunk(handed->bytes(), "iCCP"));
        EXPECT_FALSE(holds(handed->bytes(), "ICC_PROFILE"));
        EXPECT_LT(handed->bytes().size(), 4096u);

        const auto source = ImageSource::create(std::make_shared<const Bytes>(bytes));
        ASSERT_TRUE(source);
        const auto& properties = source->propertiesAtIndex0();
        EXPECT_EQ(properties.contains(imageProperty::tiffDictionary) &&
                      properties[imageProperty::tiffDictionary].value("Make", "") == "Seed",
                  shape.exifRead);
        const auto& tags = source->metadataTagsAtIndex0();
        EXPECT_EQ(std::any_of(tags.begin(), tags.end(),
                              [](const MetadataTag& tag) { return tag.name == "format" && tag.prefix == "dc"; }),
                  shape.xmpRead);
        EXPECT_EQ(source->metadataRefused(), shape.refused);
        // The profile is read on its own: declared beyond the largest, damaged.
        if (shape.bytes.starts_with("\x89PNG"))
            EXPECT_TRUE(properties.value(imageProperty::profileDamaged, false));
        else
            EXPECT_TRUE(properties.contains(imageProperty::profileName));
    }
}
