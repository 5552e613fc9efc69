#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "Platform/imageio/SourceExtract.h"
#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};

// What an inspection reads of a file too large to read whole, whatever its size.
std::shared_ptr<const platform::SourceExtract> partsOf(const fs::path& file)
{
    platform::RegularFile opened(file);
    return platform::SourceExtract::read(opened, 0);
}

// A file whose first `bytes` are given and whose rest, up to `size`, is a hole.
void writeSparse(const fs::path& path, const std::string& bytes, std::uint64_t size)
{
    writeFile(path, bytes);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// The same bytes placed at offset within a sparse file of `size` bytes.
void writeSparseAt(const fs::path& path, std::uint64_t offset, const std::string& bytes, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Anonymous memory the process holds now (RssAnon).
std::int64_t anonymousBytes()
{
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::stoll(line.substr(8)) * 1024;
    return 0;
}

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Of a large file only its headers and metadata are read. Whatever the format,
// the inspection of those parts is the inspection of the whole file, and so is
// its metadata: every fixture, and made files whose metadata lies after the
// image data or whose directories lie at the end.
TEST(InspectionFromParts, IsTheInspectionOfTheWholeFile)
{
    const fs::path fixtures(VELTRANE_TEST_FIXTURES);
    std::vector<fs::path> files = filesIn(fixtures / "decode");
    const std::vector<fs::path> metadata = filesIn(fixtures / "metadata");
    files.insert(files.end(), metadata.begin(), metadata.end());
    const TemporaryDirectory dir;
    if (toolAvailable("convert") && toolAvailable("exiftool")) {
        // libtiff writes a directory after the strips it points at.
        files.push_back(makeImage(dir / "directory-last.tif", "-size 64x48 gradient:red-blue -compress lzw"));
        runTool("exiftool -q -overwrite_original -Artist=Someone -GPSLatitude=10 -XMP-dc:Title=Tiled '" +
                files.back().string() + "'");
        files.push_back(makeImage(dir / "text-after-data.png", "-size 64x48 gradient:red-blue"));
        const std::string png = readFile(files.back());
        const std::size_t end = png.size() - 12;
        writeFile(files.back(), png.substr(0, end) + pngChunk("tEXt", std::string("Comment\0after", 13)) +
                                    pngChunk("eXIf", repeatedValueTIFF(2, 100)) + png.substr(end));
        // Multi-picture files: pictures apart, the last cut short, one picture
        // named twice, and more pictures than are read.
        const std::string primary = readFile(makeImage(dir / "primary.jpg", "-size 48x32 plasma:fractal"));
        const fs::path otherPath = makeImage(dir / "other.jpg", "-size 24x16 gradient:red-blue");
        runTool("exiftool -q -overwrite_original -SerialNumber=4711 -GPSLatitude=46.5 '" + otherPath.string() + "'");
        const std::string other = readFile(otherPath);
        const auto n = static_cast<std::uint32_t>(other.size());
        std::vector<PictureListing> many;
        std::string manyPictures;
        for (int i = 0; i < 65; ++i) {
            many.push_back({manyPictures.size(), n});
            manyPictures += other;
        }
        const std::pair<const char*, std::string> indexed[] = {
            {"pictures-apart.jpg", indexedJPEG(primary, {{0, n}, {n, 0xFFFFFFF0}}, other + other)},
            {"named-twice.jpg", indexedJPEG(primary, {{0, n}, {0, n}}, other)},
            {"too-many.jpg", indexedJPEG(primary, many, manyPictures)},
        };
        for (const auto& [name, bytes] : indexed) {
            writeFile(dir / name, bytes);
            files.push_back(dir / name);
        }
        // A packet padded far past the read window: in JPEG extended XMP, whose
        // segments are each larger than the window, in a PNG's iTXt chunk and in
        // a WebP's XMP chunk.
        const std::string packet =
            "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:title=\"Padded\"/></rdf:RDF></x:xmpmeta>" +
            std::string(300000, ' ') + "<?xpacket end=\"w\"?>";
        const std::string digest = "0123456789ABCDEF0123456789ABCDEF";
        std::string extended = jpegSegment(
            0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
                      digest + "\"/></rdf:RDF></x:xmpmeta>");
        const auto be32 = [](std::size_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        };
        for (std::size_t at = 0; at < packet.size(); at += 65000)
            extended += jpegSegment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + digest +
                                              be32(packet.size()) + be32(at) + packet.substr(at, 65000));
        const std::string jpeg = readFile(makeImage(dir / "plain.jpg", "-size 48x32 plasma:fractal"));
        writeFile(dir / "padded-extended.jpg", jpeg.substr(0, 2) + extended + jpeg.substr(2));
        files.push_back(dir / "padded-extended.jpg");
        const std::string plainPNG = readFile(makeImage(dir / "plain.png", "-size 48x32 gradient:red-blue"));
        writeFile(dir / "padded-itxt.png", plainPNG.substr(0, 33) +
                                               pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet) +
                                               plainPNG.substr(33));
        files.push_back(dir / "padded-itxt.png");
        const std::string plainWebP = readFile(makeImage(dir / "plain.webp", "-size 30x20 xc:green -quality 80"));
        const std::string canvas{'\x04', 0, 0, 0, 29, 0, 0, 19, 0, 0}; // XMP; 30 × 20
        writeFile(dir / "padded-xmp.webp",
                  webpContainer(webpChunk("VP8X", canvas) + plainWebP.substr(12) + webpChunk("XMP ", packet)));
        files.push_back(dir / "padded-xmp.webp");
        files.push_back(makeImage(dir / "image.bmp", "-size 30x20 xc:green"));
        files.push_back(makeImage(dir / "exif.webp", "-size 30x20 xc:green -quality 80"));
        runTool("exiftool -q -overwrite_original -Artist=Someone '" + files.back().string() + "'");
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string name = file.filename().string();
        std::optional<OpenedSource> whole;
        const auto wholeError = engineErrorOf([&] { whole = inspector.open(ImageInspector::readSource(file), name); });
        std::optional<OpenedSource> parts;
        const auto partsError = engineErrorOf([&] { parts = inspector.open(partsOf(file), name); });
        EXPECT_EQ(partsError, wholeError);
        if (!whole || !parts)
            continue;
        EXPECT_FALSE(parts->data);
        EXPECT_EQ(parts->inspection.toJson(), whole->inspection.toJson());
        EXPECT_EQ(metadataInspector::inspect(*parts->imageSource).toJson(),
                  metadataInspector::inspect(*whole->imageSource).toJson());
    }
}

// A file is read whole only when it is small; of a large one, however large,
// the inspection holds a few pages.
TEST(InspectionFromParts, HoldsOnlyTheHeadersOfALargeFile)
{
    const TemporaryDirectory dir("/var/tmp");
    const std::uint64_t gigabyte = 1'000'000'000;
    // An uncompressed 18,000 × 18,000 RGB TIFF whose directory follows its 972 MB strip.
    const std::uint64_t stripBytes = std::uint64_t{18000} * 18000 * 3;
    const auto directoryAt = static_cast<std::uint32_t>(8 + stripBytes);
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string directory = std::string("\x0A\0", 2);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        directory += std::string{static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(type), 0} +
                     le32(count) + le32(value);
    };
    const std::uint32_t bitsAt = directoryAt + 2 + 10 * 12 + 4;
    entry(256, 4, 1, 18000);
    entry(257, 4, 1, 18000);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, 8);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, 18000);
    entry(279, 4, 1, static_cast<std::uint32_t>(stripBytes));
    entry(284, 3, 1, 1);
    directory += le32(0) + std::string("\x08\0\x08\0\x08\0", 6);
    writeSparseAt(dir / "huge.tif", 0, std::string("II*\0", 4) + le32(directoryAt), 8);
    {
        const int fd = ::open((dir / "huge.tif").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, directory.data(), directory.size(), directoryAt),
                  static_cast<ssize_t>(directory.size()));
        ::close(fd);
    }
    // A small JPEG followed by a gigabyte of nothing.
    std::string jpeg = withSegmentAfterStart(
        std::string("\xFF\xD8") + jpegSegment(0xC0, std::string("\x08\x00\x10\x00\x20\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 15)) +
            jpegSegment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10)) + "\xFF\xD9",
        jpegSegment(0xE1, std::string("Exif\0\0", 6) + repeatedValueTIFF(1, 10)));
    writeSparse(dir / "padded.jpg", jpeg, gigabyte);
    // A PNG whose one image data chunk says it holds 600 MB.
    const std::string png = pngSignature() + pngHeaderChunk(20000, 20000) + std::string("\x23\xC3\x46\x00IDAT", 8);
    writeSparse(dir / "long-data.png", png, gigabyte * 6 / 10);

    // A lossless WebP whose bitstream chunk says it holds 600 MB, and a HEIF
    // whose media data is made 600 MB long.
    const std::string lossless = readFile(fs::path(VELTRANE_TEST_FIXTURES) / "decode/lossless.webp");
    const auto chunk = static_cast<std::uint32_t>(gigabyte * 6 / 10 - 20);
    std::string webp = webpContainer("VP8L" + le32(chunk) + lossless.substr(20));
    webp.replace(4, 4, le32(chunk + 12));
    writeSparse(dir / "long-data.webp", webp, gigabyte * 6 / 10);
    std::string heic = readFile(fs::path(VELTRANE_TEST_FIXTURES) / "decode/rgb.heic");
    const std::size_t mdat = heic.find("mdat") - 4;
    const std::uint64_t heicSize = gigabyte * 6 / 10;
    for (int i = 0; i < 4; ++i)
        heic[mdat + i] = static_cast<char>((heicSize - mdat) >> (24 - 8 * i));
    writeSparse(dir / "long-data.heic", heic, heicSize);

    struct Case {
        const char* file;
        PixelSize size;
    };
    // A warm start: the libraries' own state is made once per process.
    (void)inspector.inspect(fs::path(VELTRANE_TEST_FIXTURES) / "decode/rgb.heic");
    for (const Case& c : {Case{"huge.tif", {18000, 18000}}, Case{"padded.jpg", {32, 16}},
                          Case{"long-data.png", {20000, 20000}}, Case{"long-data.webp", {0, 0}},
                          Case{"long-data.heic", {0, 0}}}) {
        SCOPED_TRACE(c.file);
        const std::int64_t before = anonymousBytes();
        const auto extract = ImageInspector::readForInspection(dir / c.file, std::int64_t{4} << 30);
        EXPECT_FALSE(extract->isWhole());
        EXPECT_LT(extract->heldBytes(), 1u << 20);
        const OpenedSource opened = inspector.open(extract, c.file);
        const MetadataInspection metadata = metadataInspector::inspect(*opened.imageSource);
        // Nothing reads the parts that were left out, which would take memory as it went.
        EXPECT_LT(anonymousBytes() - before, std::int64_t{16} << 20);
        if (c.size.width > 0) {
            EXPECT_EQ(opened.inspection.encodedPixelSize, c.size);
        }
        EXPECT_EQ(opened.inspection.fileSizeBytes, static_cast<std::int64_t>(fs::file_size(dir / c.file)));
    }
    // By default none of them is read at all: each is larger than a source may be.
    for (const char* file : {"huge.tif", "padded.jpg", "long-data.png", "long-data.webp", "long-data.heic"}) {
        const auto refusal = engineErrorOf([&] { (void)inspector.inspect(dir / file); });
        ASSERT_TRUE(refusal) << file;
        EXPECT_EQ(refusal->category(), EngineError::Category::resourceLimitExceeded) << file;
        EXPECT_TRUE(refusal->message().starts_with("Source file is too large to read (")) << refusal->message();
    }
}

TEST(InspectionFromParts, ALargerSourceThanTheLimitIsRefusedByItsSize)
{
    const auto refusal = engineErrorOf([] { ImageInspector::checkSourceSize(1'019'000'000, 536870912); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description(), "resourceLimitExceeded: Source file is too large to read (1 GB; the limit is "
                                      "512 MB). [fileSizeBytes=1019000000, maxSourceBytes=536870912]");
    EXPECT_FALSE(engineErrorOf([] { ImageInspector::checkSourceSize(536870912, 536870912); }));
}
