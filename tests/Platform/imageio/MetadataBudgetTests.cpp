#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

const std::string exifMark("Exif\0\0", 6);

std::shared_ptr<const ImageSource> sourceOf(const std::string& bytes)
{
    return ImageSource::create(std::make_shared<const std::vector<std::uint8_t>>(toBytes(bytes)));
}

std::string deflated(const std::string& text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    out.resize(size);
    return out;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

// A camera's maker note laid out as a directory at its start, as Canon's is,
// whose entries all name the same bytes of the EXIF structure.
std::string repeatedMakerNote(std::size_t entries, std::uint32_t valueBytes)
{
    const std::uint32_t note = tiffDataOffset(1);
    const std::uint32_t noteBytes = static_cast<std::uint32_t>(2 + 12 * entries + 4);
    const std::uint32_t values = note + noteBytes;
    std::string directory = std::string{static_cast<char>(entries & 0xFF), static_cast<char>(entries >> 8)};
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    for (std::size_t i = 0; i < entries; ++i)
        directory += std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8), 7, 0} + le32(valueBytes) +
                     le32(values);
    directory += le32(0);
    return tiffStructure({{37500, 7, noteBytes, note}}, directory + std::string(valueBytes, 'm'));
}

} // namespace

// The walk measures what the library would copy, against the bytes named.
TEST(MetadataBudget, MeasuresRepeatedValuesAgainstTheBytesTheyName)
{
    struct Case {
        const char* name;
        std::string structure;
        std::uint64_t valueBytes;
        std::uint64_t distinctBytes;
        bool exceeds;
    };
    const std::uint32_t data = tiffDataOffset(3);
    const Case cases[] = {
        {"values side by side", tiffStructure({{0x010F, 2, 10, data}, {0x0110, 2, 10, data + 10}, {0x0131, 2, 4, 0x41424300}},
                                              std::string(20, 'x')),
         20, 20, false},
        {"a value past the end is not read", tiffStructure({{0x010F, 2, 100, data}}, "short"), 0, 0, false},
        {"a type TIFF does not define is read at a byte a value",
         tiffStructure({{0xC000, 99, 100, tiffDataOffset(1)}}, std::string(100, 'x')), 100, 100, false},
        {"a few repeated values stay within the allowance", repeatedValueTIFF(10, 60000), 600000, 60000, false},
        {"hundreds repeated go beyond it", repeatedValueTIFF(450, 60000), 27000000, 60000, true},
        {"repeated across the directories the library reads", repeatedValueEXIF(250, 40000),
         (7 * 250 - 3) * std::uint64_t{40000}, 40000, true},
        {"repeated in a maker note", repeatedMakerNote(250, 20000), 5000000 + 2 + 12 * 250 + 4,
         2 + 12 * 250 + 4 + 20000, true},
        {"a maker note's directory of more entries than the library reads", repeatedMakerNote(400, 20000),
         2 + 12 * 400 + 4, 2 + 12 * 400 + 4, false},
        {"no TIFF header", "not a TIFF structure", 0, 0, false},
    };
    for (const Case& c : cases) {
        const metadataBudget::Measure measure = metadataBudget::ofTIFFStructure(asSpan(c.structure));
        EXPECT_EQ(measure.valueBytes, c.valueBytes) << c.name;
        EXPECT_EQ(measure.distinctBytes, c.distinctBytes) << c.name;
        EXPECT_EQ(measure.exceeds(), c.exceeds) << c.name;
    }
}

// EXIF whose entries all name the same bytes, in every container the library
// reads it from, is not read: the source says so, and its image still is.
TEST(MetadataBudget, RepeatedEXIFIsNotReadInAnyContainer)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    const TemporaryDirectory dir;
    const std::string jpeg = readFile(makeImage(dir / "a.jpg", "-size 16x12 xc:gray"));
    const std::string png = readFile(makeImage(dir / "a.png", "-size 16x12 xc:gray"));
    const std::string afterHeader = png.substr(0, 8 + 25);
    const std::string lossless = readFile(std::filesystem::path(VELTRANE_TEST_FIXTURES) / "decode/lossless.webp");
    const std::string vp8l = lossless.substr(12);

    // As the metadata library reads it: 1,750 entries naming the same 40,000 bytes.
    const std::string repeated = repeatedValueEXIF(250, 40000);
    ASSERT_LT(repeated.size(), 65533u - exifMark.size());
    const std::string modest = repeatedValueTIFF(2, 1000);
    const std::string rawProfile = "\nexif\n" + std::to_string(exifMark.size() + repeated.size()) + "\n" +
                                   hex(exifMark + repeated) + "\n";
    struct Case {
        const char* name;
        std::string repeatedFile;
        std::string modestFile;
    };
    const Case cases[] = {
        {"JPEG APP1", withSegmentAfterStart(jpeg, jpegSegment(0xE1, exifMark + repeated)),
         withSegmentAfterStart(jpeg, jpegSegment(0xE1, exifMark + modest))},
        {"PNG eXIf", afterHeader + pngChunk("eXIf", repeated) + png.substr(afterHeader.size()),
         afterHeader + pngChunk("eXIf", modest) + png.substr(afterHeader.size())},
        {"PNG raw profile", afterHeader +
                                pngChunk("zTXt", std::string("Raw profile type exif\0\0", 23) + deflated(rawProfile)) +
                                png.substr(afterHeader.size()),
         afterHeader + pngChunk("tEXt", std::string("Comment\0fine", 12)) + png.substr(afterHeader.size())},
        {"WebP EXIF", webpContainer(vp8l + webpChunk("EXIF", repeated)), webpContainer(vp8l + webpChunk("EXIF", modest))},
    };
    for (const Case& c : cases) {
        const auto refused = sourceOf(c.repeatedFile);
        ASSERT_TRUE(refused) << c.name;
        EXPECT_TRUE(refused->metadataTooLarge()) << c.name;
        EXPECT_TRUE(refused->metadataRefused()) << c.name;
        EXPECT_TRUE(refused->metadataTagsAtIndex0().empty()) << c.name;
        EXPECT_EQ(refused->count(), 1) << c.name;
        EXPECT_TRUE(refused->imageAtIndex0()) << c.name;
        const auto read = sourceOf(c.modestFile);
        ASSERT_TRUE(read) << c.name;
        EXPECT_FALSE(read->metadataTooLarge()) << c.name;
    }

    // A PNG's compressed text that inflates beyond the bound is not read either.
    const std::string bomb = afterHeader + pngChunk("zTXt", std::string("Comment\0\0", 9) +
                                                             deflated(std::string(metadataBudget::largestInflatedText + 1, 'z'))) +
                             png.substr(afterHeader.size());
    EXPECT_TRUE(sourceOf(bomb)->metadataTooLarge());

    // A camera's real EXIF is read.
    const auto camera = sourceOf(readFile(std::filesystem::path(VELTRANE_TEST_FIXTURES) / "metadata/camera.jpg"));
    EXPECT_FALSE(camera->metadataTooLarge());
    EXPECT_FALSE(camera->metadataTagsAtIndex0().empty());
}

// A TIFF's own directories are its metadata: repeated there, nothing of the
// file is read, not even by libtiff, which would copy every value too.
TEST(MetadataBudget, RepeatedValuesInATIFFsOwnDirectoryLeaveItUnread)
{
    std::vector<TiffEntry> image = {
        {256, 3, 1, 1},   // width
        {257, 3, 1, 1},   // height
        {258, 3, 1, 8},   // bits per sample
        {259, 3, 1, 1},   // no compression
        {262, 3, 1, 1},   // black is zero
        {273, 4, 1, 0},   // strip offset, set below
        {277, 3, 1, 1},   // samples per pixel
        {278, 3, 1, 1},   // rows per strip
        {279, 4, 1, 1},   // strip bytes
    };
    const auto withEntries = [&](std::size_t repeated) {
        std::vector<TiffEntry> entries = image;
        const std::size_t count = entries.size() + repeated;
        for (std::size_t i = 0; i < repeated; ++i)
            entries.push_back({static_cast<std::uint16_t>(0xC000 + i), 7, 60000, tiffDataOffset(count) + 1});
        entries[5].value = tiffDataOffset(count);
        return tiffStructure(entries, std::string(1, '\x80') + std::string(60000, 'v'));
    };
    const auto plain = sourceOf(withEntries(3));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->metadataTooLarge());
    EXPECT_EQ(plain->count(), 1);
    const auto repeated = sourceOf(withEntries(450));
    ASSERT_TRUE(repeated);
    EXPECT_TRUE(repeated->metadataTooLarge());
    EXPECT_EQ(repeated->count(), 0);
    EXPECT_FALSE(repeated->imageAtIndex0());
}

// Each shape in which the metadata library holds far more than the file's
// bytes — entries of a type TIFF does not define (read at a byte a value),
// directories reached by pointers typed SLONG, a maker note's sub-directories
// (Olympus's six, Nikon's preview), a directory after a signature that turns
// its byte order (Casio's), and its arrays taken apart element by element
// (Canon's eight) — is not read, in a JPEG's APP1 and a PNG's eXIf
// chunk alike, while its image is; a TIFF so made is not read at all. The same
// shape told honestly is read, maker notes and all, so the walk follows what
// the library reads rather than refusing the shape itself.
TEST(MetadataBudget, EveryShapeTheLibraryAmplifiesIsRefusedAndItsHonestFormRead)
{
    if (!toolAvailable("convert") || !toolAvailable("python3"))
        GTEST_SKIP() << "needs ImageMagick and python3";
    const TemporaryDirectory dir;
    const std::filesystem::path script =
        std::filesystem::path(VELTRANE_TEST_FIXTURES).parent_path() / "fuzz/make-metadata-seeds.py";
    ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + dir.path().string() + "'").c_str()), 0);

    struct Case {
        std::string file;
        bool refused;
        const char* makerDictionary;
    };
    std::vector<Case> cases;
    const std::pair<const char*, const char*> shapes[] = {
        {"unknown-type", nullptr},
        {"slong-pointers", nullptr},
        {"olympus-directories", nullptr},
        {"nikon-preview", imageProperty::makerNikonDictionary},
        {"casio-directory", nullptr},
        {"canon-arrays", imageProperty::makerCanonDictionary},
    };
    for (const auto& [shape, maker] : shapes)
        for (const char* container : {".jpg", ".png"}) {
            cases.push_back({std::string(shape) + container, true, nullptr});
            cases.push_back({std::string(shape) + "-honest" + container, false, maker});
        }
    for (const Case& c : cases) {
        const auto source = sourceOf(readFile(dir / c.file));
        ASSERT_TRUE(source) << c.file;
        EXPECT_EQ(source->metadataTooLarge(), c.refused) << c.file;
        EXPECT_EQ(source->count(), 1) << c.file;
        EXPECT_TRUE(source->imageAtIndex0()) << c.file;
        if (c.refused) {
            EXPECT_TRUE(source->metadataTagsAtIndex0().empty()) << c.file;
            continue;
        }
        EXPECT_FALSE(source->metadataRefused()) << c.file;
        EXPECT_TRUE(source->propertiesAtIndex0().contains(imageProperty::tiffDictionary)) << c.file;
        if (c.makerDictionary) {
            EXPECT_TRUE(source->propertiesAtIndex0().contains(c.makerDictionary)) << c.file;
        }
    }

    const auto tiff = sourceOf(readFile(dir / "unknown-type.tif"));
    ASSERT_TRUE(tiff);
    EXPECT_TRUE(tiff->metadataTooLarge());
    EXPECT_EQ(tiff->count(), 0);
    const auto honestTIFF = sourceOf(readFile(dir / "unknown-type-honest.tif"));
    ASSERT_TRUE(honestTIFF);
    EXPECT_FALSE(honestTIFF->metadataTooLarge());
    EXPECT_EQ(honestTIFF->count(), 1);
}

// An XMP packet's cost is measured over its text as XML reads it: its nodes
// (elements and attributes, not closing tags, nor anything inside a comment,
// processing instruction, CDATA section, declaration or value), the most
// children of one node (an rdf:Description's counted with its parent's, array
// items not at all), and its bytes without padding or trailing whitespace.
TEST(MetadataBudget, MeasuresAnXMPPacketWithoutParsingIt)
{
    struct Case {
        std::string packet;
        std::uint64_t nodes, mostSiblings, bytes;
    };
    const std::string padded = "<x:xmpmeta/>" + std::string(5000, ' ') + "\n<?xpacket end=\"w\"?>";
    const std::vector<Case> cases = {
        {"", 0, 0, 0},
        {"<?xpacket begin=\"\"?><!-- <a b='c'> --><x:xmpmeta/>", 1, 0, 50},
        {"<rdf:Description rdf:about=\"\" dc:format='image/jpeg'><dc:title>a=b</dc:title></rdf:Description>", 4, 3, 95},
        {"<rdf:li xml:lang=\"x-default\" x:note='>=<'>text</rdf:li>", 3, 2, 55},
        {"<rdf:Bag><rdf:li>1</rdf:li><rdf:li>2</rdf:li><rdf:li/></rdf:Bag>", 4, 0, 64},
        // Nothing inside these ends them early or hides a node.
        {"<a><!-- > <x \" --><b/><c/></a>", 3, 2, 30},
        {"<a><?pi > <x \" ?><b/></a>", 2, 1, 25},
        {"<a><![CDATA[ <x y=\"> ]]><b/></a>", 2, 1, 32},
        {"<!DOCTYPE a [ <!ENTITY e \"<x>\"> ]><a><b/></a>", 2, 1, 45},
        // Every description's properties are children of one node.
        {"<rdf:RDF><rdf:Description a='1' b='2'/><rdf:Description c='3'><d/></rdf:Description></rdf:RDF>", 7, 4, 94},
        {padded, 1, 0, 31},
        {"<x:xmpmeta/> \n\0\0"s, 1, 0, 12},
        // Whitespace before the header is set aside as the padding is; before
        // anything but markup it is counted.
        {std::string(5000, ' ') + "\r\n\t" + padded, 1, 0, 31},
        {std::string(5000, ' ') + "text<a/>", 1, 0, 5008},
    };
    for (const auto& [packet, nodes, mostSiblings, bytes] : cases) {
        SCOPED_TRACE(packet.substr(0, 100));
        const auto measure = metadataBudget::measureXMP(asSpan(packet));
        EXPECT_EQ(measure.nodes, nodes);
        EXPECT_EQ(measure.mostSiblings, mostSiblings);
        EXPECT_EQ(measure.bytes, bytes);
    }
    // The text the toolkit is given: the padding made one line break, whether
    // the packet comes whole or in pieces.
    EXPECT_EQ(metadataBudget::xmpText(asSpan(padded)), "<x:xmpmeta/>\n<?xpacket end=\"w\"?>");
    const std::span<const std::uint8_t> whole = asSpan(padded);
    const std::span<const std::uint8_t> pieces[] = {whole.first(5), whole.subspan(5, 4000), whole.subspan(4005)};
    EXPECT_EQ(metadataBudget::xmpText(pieces), "<x:xmpmeta/>\n<?xpacket end=\"w\"?>");
    // Cut anywhere, even into empty pieces, the runs of whitespace and NULs
    // at either end and the padding read as they do whole.
    const std::string small = " \t\n <x:xmpmeta>v</x:xmpmeta>" + std::string(40, ' ') + "\r\n" +
                              std::string(21, ' ') + "<?xpacket end=\"w\"?>\n \0\0 \0"s;
    const std::string smallText = "<x:xmpmeta>v</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    ASSERT_EQ(metadataBudget::xmpText(asSpan(small)), smallText);
    for (std::size_t first = 0; first <= small.size(); ++first)
        for (std::size_t second = first; second <= small.size(); second += 3) {
            const std::span<const std::uint8_t> all = asSpan(small);
            const std::span<const std::uint8_t> cut[] = {all.first(first), all.subspan(first, second - first),
                                                         all.subspan(second, 0), all.subspan(second)};
            ASSERT_EQ(metadataBudget::xmpText(cut), smallText) << first << " " << second;
        }
    EXPECT_EQ(metadataBudget::xmpText(asSpan(std::string(5000, '\n') + padded)), "<x:xmpmeta/>\n<?xpacket end=\"w\"?>");
    // Whitespace inside a value is the value's.
    EXPECT_EQ(metadataBudget::xmpText(asSpan("<a>text   <?xpacket end=\"w\"?>"s)), "<a>text   <?xpacket end=\"w\"?>");

    std::string items;
    for (std::uint64_t i = 0; i < metadataBudget::mostValues; ++i)
        items += "<rdf:li>k</rdf:li>";
    EXPECT_FALSE(metadataBudget::xmpTooLarge("<rdf:Bag>" + items.substr(18) + "</rdf:Bag>"));
    EXPECT_TRUE(metadataBudget::xmpTooLarge("<rdf:Bag>" + items + "</rdf:Bag>"));
    std::string siblings;
    for (std::uint64_t i = 0; i < metadataBudget::mostXMPSiblings; ++i)
        siblings += "<ns:p" + std::to_string(i) + "/>";
    EXPECT_FALSE(metadataBudget::xmpTooLarge("<ns:s>" + siblings + "</ns:s>"));
    EXPECT_TRUE(metadataBudget::xmpTooLarge("<ns:s a='1'>" + siblings + "</ns:s>"));
    const std::string value(metadataBudget::largestXMPBytes - 9, 'v');
    EXPECT_FALSE(metadataBudget::xmpTooLarge("<a b=\"" + value + "\"/>"));
    EXPECT_TRUE(metadataBudget::xmpTooLarge("<a b=\"" + value + "v\"/>"));
}

// An EXIF block may hold an XMP packet in its first directory, which the
// metadata library parses as it reads the block: one beyond the budget's nodes
// makes the metadata too large to read, in whatever container.
TEST(MetadataBudget, AnXMPPacketInsideEXIFCountsItsNodes)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    const TemporaryDirectory dir;
    const std::string jpeg = readFile(makeImage(dir / "a.jpg", "-size 16x12 xc:gray"));
    const std::string vp8l = readFile(std::filesystem::path(VELTRANE_TEST_FIXTURES) / "decode/lossless.webp").substr(12);
    const auto exifWith = [](std::uint64_t items) {
        std::string list;
        for (std::uint64_t i = 0; i < items; ++i)
            list += "<rdf:li/>";
        const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description><dc:subject><rdf:Bag>" +
                                   list + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
        return tiffStructure({{700, 7, static_cast<std::uint32_t>(packet.size()), tiffDataOffset(1)}}, packet);
    };
    for (const auto& [items, tooLarge] : {std::pair{std::uint64_t{10}, false}, std::pair{metadataBudget::mostValues, true}}) {
        SCOPED_TRACE(items);
        const std::string exif = exifWith(items);
        EXPECT_EQ(metadataBudget::ofTIFFStructure(asSpan(exif)).exceeds(), tooLarge);
        // A JPEG's APP1 holds at most 64 KB; the WebP's chunk holds the large one.
        if (!tooLarge) {
            const auto inJPEG = sourceOf(withSegmentAfterStart(jpeg, jpegSegment(0xE1, exifMark + exif)));
            ASSERT_TRUE(inJPEG);
            EXPECT_FALSE(inJPEG->metadataTooLarge());
        }
        const auto inWebP = sourceOf(webpContainer(vp8l + webpChunk("EXIF", exif)));
        ASSERT_TRUE(inWebP);
        EXPECT_EQ(inWebP->metadataTooLarge(), tooLarge);
        EXPECT_TRUE(inWebP->imageAtIndex0());
    }
}
