/*
 * Checks what the image inspector reports about a source and which errors it throws, feeding it
 * both files on disk and byte buffers held in memory. Inputs come from external command-line
 * tools, from byte-level builders, or from real images that a test then cuts or patches at known
 * offsets. The inspector gets a fixed codec report, so the capability results do not depend on the
 * machine. Tests on the fixture write into its temporary directory and are skipped when a tool is
 * missing; the plain tests at the end build their bytes in memory and need no tools.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <lcms2.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/sources/SourceDamage.h"
#include "VeltraneEngine/sources/FormatIdentification.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using Code = EngineWarning::Code;

namespace veltrane {
// Lives in the namespace of Determination because GoogleTest finds PrintTo by argument-dependent
// lookup. A failed comparison then shows the value as JSON instead of raw bytes.
template <typename T> void PrintTo(const Determination<T>& value, std::ostream* out) { *out << value.toJson().dump(); }
} // namespace veltrane

namespace {

// Reports the same codecs on every call and counts the calls. Three types are decodable but JPEG
// alone is encodable, so a test can tell "can decode natively" from "can encode the same format":
// JPEG gets both, HEIC just the first.
class FixedCapabilities : public CodecCapabilityProviding {
public:
    CodecCapabilityReport capabilityReport() const override
    {
        ++calls;
        CodecCapabilityReport report;
        report.decodableTypeIdentifiers = {"public.heic", "public.jpeg", "public.png"};
        report.encodableTypeIdentifiers = {"public.jpeg"};
        return report;
    }
    // Mutable because the interface method that increments it is const. The last test reads it to
    // see how often the inspector asks.
    mutable int calls = 0;
};

// Each call builds a new inspector with its own provider, so no call count or other state carries
// over between inspections.
ImageInspector inspector() { return ImageInspector(std::make_shared<FixedCapabilities>()); }

// Copies the text into a shared, immutable buffer, the form in which the inspector takes bytes in
// memory. Zero bytes inside the string are data here, as its length comes from the std::string.
platform::SharedBytes shared(const std::string& bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(toBytes(bytes));
}

std::vector<Code> codes(const SourceInspection& s)
{
    std::vector<Code> result;
    for (const auto& warning : s.warnings)
        result.push_back(warning.code);
    return result;
}

// The error an operation throws; fails the test when it throws none.
template <typename Operation> EngineError errorOf(Operation operation)
{
    // Only EngineError is caught. An exception of another type leaves the function and GoogleTest
    // reports it as a failure of the running test.
    try {
        operation();
    } catch (const EngineError& error) {
        return error;
    }
    // ADD_FAILURE records the failure but does not return, so a value must still follow. The
    // placeholder has the category internalFailure, which differs from the invalidInput errors
    // built below, so the caller's comparison fails as well.
    ADD_FAILURE() << "no error";
    return EngineError(EngineError::Category::internalFailure, "none");
}

// Builds an expected error for unusable input. The tests compare whole errors, so a changed
// message or context entry fails them just as a changed category does.
EngineError invalid(const char* message, EngineError::Context context = {})
{
    return EngineError(EngineError::Category::invalidInput, message, std::move(context));
}

// GoogleTest constructs a new fixture object for each test, so each test has its own directory and
// names such as "plain.jpg" can recur without clashing.
class ImageInspectorFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running. All three tools are required
        // for every test on this fixture, even one that uses just one of them.
        if (!toolAvailable("convert") || !toolAvailable("exiftool") || !toolAvailable("heif-enc"))
            GTEST_SKIP() << "needs ImageMagick, exiftool and heif-enc";
    }
    std::filesystem::path jpeg(const std::string& name, const std::string& arguments = "-size 40x30 xc:white")
    {
        return makeImage(dir / name, arguments);
    }
    TemporaryDirectory dir;
};

} // namespace

TEST_F(ImageInspectorFiles, ReadingAndOpeningFailures)
{
    writeFile(dir / "empty.jpg", "");
    writeFile(dir / "notes.txt", "These are notes, not pixels.\n");
    writeFile(dir / "large.txt", std::string(8 << 20, 'x'));
    writeFile(dir / "no-frames.gif", "GIF89a\x02\0\x03\0\0\0\0;");
    const std::string png = readFile(makeImage(dir / "a.png", "-size 7x5 xc:red"));
    // These bytes serve as the base for two damaged files below: one with its width set to zero,
    // one cut off before the frame header.
    const std::string jpegBytes = readFile(jpeg("a.jpg"));
    // The frame header of a JPEG from ImageMagick follows its quantisation tables.
    const std::size_t frame = jpegBytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    std::string zeroWidth = jpegBytes;
    // Counted from the 0xFF of the marker: marker at 0 and 1, segment length at 2 and 3, sample
    // precision at 4, height at 5 and 6, width at 7 and 8. Clearing the last pair leaves a
    // well-formed header that states a width of 0, which gets a different error from a header that
    // is absent.
    zeroWidth[frame + 7] = 0;
    zeroWidth[frame + 8] = 0;
    writeFile(dir / "zero-width.jpg", zeroWidth);
    writeFile(dir / "no-frame-header.jpg", jpegBytes.substr(0, frame));
    // The signature takes 8 bytes, the chunk length and type 8, and width and height 4 each, so
    // the size ends at byte 24 and a cut at 26 keeps it whole. The refusal therefore rests on the
    // width, 2^31, which is one more than PNG permits.
    writeFile(dir / "huge.png", minimalPNG(0x80000000u, 10).substr(0, 26));
    // A directory exists, so it passes as a source that is present and fails at reading instead.
    // The expected context carries EISDIR as text.
    std::filesystem::create_directory(dir / "folder.jpg");

    struct Case {
        const char* file;
        EngineError expected;
    };
    const std::vector<Case> cases = {
        {"missing.jpg", invalid("Source file does not exist.")},
        {"empty.jpg", invalid("Source file is empty.")},
        {"notes.txt", invalid("Source is not a recognised image.")},
        {"large.txt", invalid("Source is not a recognised image.")},
        {"folder.jpg", invalid("Source file cannot be read.", {{"cocoaErrorCode", std::to_string(EISDIR)}})},
        {"no-frames.gif", invalid("Source contains no image.")},
        {"no-frame-header.jpg", invalid("Source does not declare pixel dimensions.", {{"type", "public.jpeg"}})},
        {"zero-width.jpg", invalid("Source declares invalid pixel dimensions.", {{"type", "public.jpeg"}})},
        {"huge.png", invalid("Source does not declare pixel dimensions.", {{"type", "public.png"}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { inspector().inspect(dir / c.file); }), c.expected) << c.file;

    // The same checks apply to bytes that never were a file, and the name "x.png" does not make
    // plain text pass as an image.
    EXPECT_EQ(errorOf([&] { inspector().open(shared(""), "x.png"); }), invalid("Source file is empty."));
    EXPECT_EQ(errorOf([&] { inspector().open(shared("plain text"), "x.png"); }),
              invalid("Source is not a recognised image."));
    // The sniffed prefix of a text file is all that is read.
    EXPECT_EQ(ImageInspector::readSource(dir / "empty.jpg")->size(), 0u);
    // An image is read whole, so the size equals that of the file. The empty file above gives an
    // empty buffer without an error; it is opening or inspecting that rejects it.
    EXPECT_EQ(ImageInspector::readSource(dir / "a.png")->size(), png.size());
}

TEST_F(ImageInspectorFiles, UnreadableFileIsPermissionDenied)
{
    const auto file = jpeg("locked.jpg");
    // Leaves write permission for the owner and nothing for anyone else, so a process under
    // another user has no right to read the file.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write);
    // The child runs under another user and must be able to pass through the directory. Otherwise
    // the refusal could come from the directory and say nothing about the file's own mode.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads anything; the refusal needs an unprivileged process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because a process that has given up root through setuid may
        // no longer change its group. Without root at the start this fails, and exit code 3 tells
        // the parent to skip.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        try {
            ImageInspector::readSource(file);
        } catch (const EngineError& error) {
            // The child reports through its exit code, since its GoogleTest results would not
            // reach the parent: 0 for the expected error, 1 for a different EngineError, 2 when
            // the read succeeds. _exit ends it without running destructors, so the parent's
            // temporary directory stays in place, and without going on to run further tests in the
            // child.
            _exit(error == EngineError(EngineError::Category::permissionDenied,
                                       "Source cannot be read: permission denied.")
                      ? 0
                      : 1);
        }
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only for a child that exited normally, so a child killed by a
    // signal has to fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ImageInspectorFiles, ExtensionsAndFrames)
{
    // GIF data under a PNG name: the format must come from the bytes, and the name serves only for
    // the mismatch warning.
    writeFile(dir / "frames.png", gifAnimation(12, 16, 8));
    const auto bmp = makeImage(dir / "a.bmp", "-size 21x13 xc:green");
    const auto jpegFile = jpeg("photo.jpg");
    // The "PNG24:" prefix makes ImageMagick write PNG whatever the extension says, which gives a
    // PNG named .jpg.
    const auto pngFile = makeImage(dir / "picture.jpg", "-size 8x8 xc:red PNG24:");
    for (const char* name : {"photo", "photo.JPEG", "photo.jpe"})
        std::filesystem::copy_file(jpegFile, dir / name);

    const auto gif = inspector().inspect(dir / "frames.png");
    // A GIF is recognised by its type identifier but has no ImageFormat value, so the field stays
    // empty while frame count and size are still reported.
    EXPECT_FALSE(gif.format);
    EXPECT_EQ(gif.frameCount, 12);
    EXPECT_EQ(gif.encodedPixelSize, (PixelSize{16, 8}));
    // Guards the indexing below. The first three positions are checked one by one, so the order of
    // warnings is part of what this test fixes: extension, then frames, then scope.
    ASSERT_GE(gif.warnings.size(), 3u);
    EXPECT_EQ(gif.warnings[0],
              (EngineWarning{Code::extensionMismatch,
                             "File name extension does not match the detected format com.compuserve.gif."}));
    EXPECT_EQ(gif.warnings[1],
              (EngineWarning{Code::multipleFrames,
                             "Source has 12 frames or pages. Multi-frame images are not processed in V1."}));
    EXPECT_EQ(gif.warnings[2], (EngineWarning{Code::formatOutsideV1Scope,
                                              "com.compuserve.gif is recognised but is not a V1 input format."}));
    EXPECT_FALSE(gif.capabilities.isV1InputFormat);
    EXPECT_FALSE(gif.capabilities.isDecodableByEngine);

    const auto bmpInspection = inspector().inspect(bmp);
    EXPECT_EQ(codes(bmpInspection), (std::vector<Code>{Code::formatOutsideV1Scope, Code::untaggedColour}));
    EXPECT_EQ(bmpInspection.encodedPixelSize, (PixelSize{21, 13}));

    struct Case {
        std::filesystem::path file;
        bool mismatch;
    };
    // A missing extension counts as a mismatch, while letter case does not matter and "jpe" is
    // accepted for JPEG. The copies share the same bytes, so only the name can change the outcome.
    const std::vector<Case> cases = {{dir / "photo", true},
                                     {dir / "photo.JPEG", false},
                                     {dir / "photo.jpe", false},
                                     {dir / "photo.jpg", false},
                                     {pngFile, true}};
    for (const Case& c : cases) {
        const auto s = inspector().inspect(c.file);
        const auto list = codes(s);
        EXPECT_EQ(std::count(list.begin(), list.end(), Code::extensionMismatch), c.mismatch ? 1 : 0) << c.file;
    }
    EXPECT_EQ(inspector().inspect(pngFile).warnings.front().message,
              "File name extension does not match the detected format public.png.");
}

TEST_F(ImageInspectorFiles, OrientationAsStated)
{
    struct Case {
        std::optional<int> stated;
        Determination<std::int64_t> expected;
        PixelSize display;
        bool warned;
    };
    // Valid values are 1 to 8. Value 4 mirrors the picture and keeps 40x30; 6 and 8 include a
    // quarter turn, so the display size becomes 30x40. 0 and 9 lie just outside the range: the raw
    // value is kept as malformed text and the display size stays that of the encoded image.
    const std::vector<Case> cases = {
        {std::nullopt, Determination<std::int64_t>::notPresent(), {40, 30}, false},
        {4, Determination<std::int64_t>::known(4), {40, 30}, false},
        {6, Determination<std::int64_t>::known(6), {30, 40}, false},
        {8, Determination<std::int64_t>::known(8), {30, 40}, false},
        {0, Determination<std::int64_t>::malformed("0"), {40, 30}, true},
        {9, Determination<std::int64_t>::malformed("9"), {40, 30}, true},
    };
    for (const Case& c : cases) {
        // The file without a tag is named with -1, a number that no stated value in the table
        // uses, so no case overwrites another's file.
        const auto file = jpeg("o" + std::to_string(c.stated.value_or(-1)) + ".jpg");
        if (c.stated)
            setOrientation(file, *c.stated);
        const auto s = inspector().inspect(file);
        EXPECT_EQ(s.orientation, c.expected) << c.stated.value_or(-1);
        EXPECT_EQ(s.encodedPixelSize, (PixelSize{40, 30}));
        EXPECT_EQ(s.displayPixelSize, c.display) << c.stated.value_or(-1);
        // front() on an empty vector is undefined, hence the fatal check. It also requires a
        // warning for the valid orientations, where the first one must be something other than
        // malformedOrientation.
        ASSERT_FALSE(s.warnings.empty());
        EXPECT_EQ(s.warnings.front().code == Code::malformedOrientation, c.warned) << c.stated.value_or(-1);
        if (c.warned) {
            EXPECT_EQ(s.warnings.front().message,
                      "Orientation tag is not a valid EXIF value; the image is treated as upright.");
        }
    }
}

TEST_F(ImageInspectorFiles, ColourModelsProfilesAndDepth)
{
    const auto cmyk = jpeg("cmyk.jpg", "-size 8x8 xc:cyan -colorspace CMYK");
    const auto untagged = jpeg("untagged.jpg", "-size 8x8 xc:red -strip");
    const auto deep = makeImage(dir / "deep.png", "-size 10x6 gradient:red-blue -depth 16 PNG48:");
    // heif-enc carries the JPEG's EXIF into the HEIC as an Exif item.
    const auto heicInput = jpeg("in.jpg", "-size 24x16 gradient:red-blue");
    // -n makes exiftool take 6 as the stored number instead of a description. The tags must be
    // written before heif-enc runs, as the HEIC receives its EXIF from this JPEG.
    runTool("exiftool -q -n -overwrite_original -Orientation=6 -Model=Camera '" + heicInput.string() + "'");
    runTool("heif-enc -q 60 '" + heicInput.string() + "' -o '" + (dir / "a.heic").string() + "'");

    const auto c = inspector().inspect(cmyk);
    EXPECT_EQ(c.colourModel, Determination<std::string>::known("CMYK"));
    EXPECT_EQ(c.warnings.front(),
              (EngineWarning{Code::unsupportedColourModel, "Colour model CMYK cannot be processed yet."}));
    EXPECT_FALSE(c.capabilities.isDecodableByEngine);

    // The decoder gives an untagged JPEG a colour space, but nothing was embedded.
    const auto u = inspector().inspect(untagged);
    EXPECT_EQ(u.embeddedProfileName, Determination<std::string>::notPresent());
    EXPECT_FALSE(u.embeddedICCProfile);
    // Compares the complete list, so any further warning for a plain untagged JPEG fails the test.
    EXPECT_EQ(codes(u), std::vector<Code>{Code::untaggedColour});
    EXPECT_EQ(u.warnings.front().message,
              "No colour profile is embedded; colours are interpreted with the system default for this format.");
    EXPECT_TRUE(u.capabilities.isDecodableByEngine);
    EXPECT_EQ(u.hasAlpha, Determination<bool>::known(false));
    // Three components of one byte each: 8 * 8 * 3 = 192 bytes. The 16-bit PNG below has three
    // components of two bytes each, so 10 * 6 * 6 = 360.
    EXPECT_EQ(u.estimatedDecodedBytes, 8 * 8 * 3);

    const auto d = inspector().inspect(deep);
    EXPECT_EQ(d.bitsPerComponent, Determination<std::int64_t>::known(16));
    EXPECT_EQ(d.estimatedDecodedBytes, 10 * 6 * 6);
    EXPECT_EQ(d.colourModel, Determination<std::string>::known("RGB"));

    const auto h = inspector().inspect(dir / "a.heic");
    EXPECT_EQ(h.format, ImageFormat::heic);
    EXPECT_EQ(h.typeIdentifier, "public.heic");
    EXPECT_EQ(h.encodedPixelSize, (PixelSize{24, 16}));
    // Pixels come upright from the decoder; an EXIF orientation inside HEIF is not applied again.
    EXPECT_EQ(h.orientation, Determination<std::int64_t>::notPresent());
    // With orientation 6 applied a second time this would be 16x24.
    EXPECT_EQ(h.displayPixelSize, (PixelSize{24, 16}));
    EXPECT_TRUE(h.hasAncillaryMetadata);
    EXPECT_TRUE(std::count(h.descriptiveMetadata.begin(), h.descriptiveMetadata.end(), "tiff:Model"))
        << Json(h.descriptiveMetadata).dump();
    EXPECT_TRUE(h.capabilities.isDecodableByEngine);
    EXPECT_TRUE(h.capabilities.canDecodeNatively);
    // The fixed report lists HEIC as decodable but not as encodable, so the two native
    // capabilities differ here.
    EXPECT_FALSE(h.capabilities.canEncodeSameFormatNatively);
}

TEST_F(ImageInspectorFiles, ColourSpaceOfTheFrameImage)
{
    // The profile comes from the program's own Display P3 colour space, and the test expects it to
    // be recognised again by name after ImageMagick has embedded it in a JPEG.
    const auto p3 = platform::ColourSpace::displayP3()->iccData();
    writeBytes(dir / "p3.icc", std::vector<std::uint8_t>(p3.begin(), p3.end()));
    const auto p3Jpeg = jpeg("p3.jpg", "-size 16x16 xc:red -profile '" + (dir / "p3.icc").string() + "'");
    const auto s = inspector().inspect(p3Jpeg);
    EXPECT_EQ(s.format, ImageFormat::jpeg);
    EXPECT_TRUE(s.embeddedProfileName.knownValue()) << s.toJson().dump();
    EXPECT_EQ(s.colourSpaceName, Determination<std::string>::known("kCGColorSpaceDisplayP3"));
    EXPECT_EQ(s.isWideGamut, Determination<bool>::known(true));
    EXPECT_TRUE(s.embeddedICCProfile);
    // Profile embedded, extension right, single frame and supported format: this is the case in
    // which the warning list must be empty.
    EXPECT_TRUE(s.warnings.empty()) << s.toJson().dump();
    EXPECT_TRUE(s.capabilities.isDecodableByEngine);
    EXPECT_TRUE(s.capabilities.canDecodeNatively);
    EXPECT_TRUE(s.capabilities.canEncodeSameFormatNatively);

    // A PNG stating BT.2100 PQ code points.
    std::string png = readFile(makeImage(dir / "plain.png", "-size 8x8 xc:red -strip PNG24:"));
    // The signature takes 8 bytes and the header chunk 25 (length 4, type 4, data 13, checksum 4),
    // so offset 33 is directly behind the header. PNG requires cICP before the image data. The
    // explicit length 4 is needed because the third byte is zero and would otherwise end the
    // string.
    png.insert(33, pngChunk("cICP", std::string("\x09\x10\x00\x01", 4)));
    const auto pq = inspector().inspect(shared(png), "pq.png");
    EXPECT_TRUE(pq.isHDR);
    EXPECT_EQ(std::count(pq.warnings.begin(), pq.warnings.end(),
                         EngineWarning{
                             Code::hdrContent,
                             "The source uses an HDR transfer function; it cannot be processed without tone mapping."}),
              1);
    EXPECT_FALSE(pq.capabilities.isDecodableByEngine);
}

TEST_F(ImageInspectorFiles, PNGSizeFromHeaderAndDamagedStreams)
{
    const std::string png = readFile(makeImage(dir / "whole.png", "-size 64x48 gradient:red-blue"));
    // Cut inside the header chunk's checksum: only the header states the size.
    const auto headerOnly = inspector().inspect(shared(minimalPNG(640, 480).substr(0, 30)), "header.png");
    // The colour space is undetermined here, not absent: the size is known from the header, but
    // nothing that can be decoded is there to ask about colour.
    EXPECT_EQ(headerOnly.encodedPixelSize, (PixelSize{640, 480}));
    EXPECT_EQ(headerOnly.colourSpaceName, Determination<std::string>::undetermined());
    EXPECT_FALSE(headerOnly.capabilities.isDecodableByEngine);

    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string flipped = png;
    // idat is the offset of the chunk type; the data starts 4 bytes later, so this changes the
    // seventh data byte. One flipped bit leaves the chunk length intact, and only the checksum
    // reveals it.
    flipped[idat + 10] = static_cast<char>(flipped[idat + 10] ^ 0x40);
    struct Case {
        const char* name;
        std::string bytes;
        EngineError fault;
    };
    // Cutting at idat + 20 keeps the 4 type bytes and 16 data bytes, so the length stated in the
    // chunk reaches beyond the end of the buffer. The second case has its full length and must
    // fail on the checksum instead.
    const std::vector<Case> cases = {
        {"cut inside the image data", png.substr(0, idat + 20),
         sourceDamage::error("PNG chunk extends past the end of the file.", {{"chunk", "IDAT"}})},
        {"flipped image-data byte", flipped,
         sourceDamage::error("PNG chunk checksum does not match its data.", {{"chunk", "IDAT"}})},
    };
    for (const Case& c : cases) {
        // Inspection reads headers only; the structure test before decoding finds the fault.
        const OpenedSource opened = inspector().open(shared(c.bytes), "damaged.png");
        EXPECT_EQ(opened.inspection.encodedPixelSize, (PixelSize{64, 48})) << c.name;
        // Compares addresses, not contents: the image source must work on the very buffer handed
        // back to the caller, so that what is validated is also what gets decoded.
        EXPECT_EQ(opened.imageSource->data().data(), opened.data->data()) << c.name;
        EXPECT_EQ(errorOf([&] { validatePNGStructure(*opened.data); }), c.fault) << c.name;
    }
}

TEST_F(ImageInspectorFiles, WithoutFrameImageStatedValuesServe)
{
    writeFile(dir / "big.gif", gifAnimation(1, 1000, 1000));
    const auto s = inspector().inspect(dir / "big.gif");
    EXPECT_EQ(s.frameCount, 1);
    EXPECT_EQ(s.hasAlpha, Determination<bool>::known(false));
    EXPECT_TRUE(s.isIndexed);
    // Colour space and gamut stay undetermined, while alpha, palette use and bit depth are still
    // reported as known.
    EXPECT_EQ(s.colourSpaceName, Determination<std::string>::undetermined());
    EXPECT_EQ(s.isWideGamut, Determination<bool>::undetermined());
    EXPECT_EQ(s.bitsPerComponent, Determination<std::int64_t>::known(8));
    // Four bytes per pixel, 1000 * 1000 * 4, although the picture is indexed with 8 bits per
    // component and has no alpha.
    EXPECT_EQ(s.estimatedDecodedBytes, 4000000);
    EXPECT_FALSE(s.capabilities.isDecodableByEngine);
}

TEST_F(ImageInspectorFiles, GainMap)
{
    const std::string jpegBytes = readFile(jpeg("base.jpg", "-size 8x8 xc:red"));
    // The XMP signature is 28 characters plus a closing zero byte. The length 29 keeps that zero,
    // which a plain C string would lose. The packet names the gain-map namespace, and this marks
    // the second picture as a gain map.
    const std::string gainMapPicture =
        withSegmentAfterStart(jpegBytes, jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                                               "<x xmlns:a=\"http://ns.apple.com/HDRGainMap/1.0/\"/>"));
    const std::string withGainMap = multiPictureJPEG(jpegBytes, gainMapPicture);
    const auto g = inspector().inspect(shared(withGainMap), "gain.jpg");
    EXPECT_TRUE(g.hasGainMap);
    // A gain map alone does not make the source HDR: the base picture remains decodable and there
    // is only a warning. The PQ image in the colour space test is flagged HDR and refused for
    // decoding.
    EXPECT_FALSE(g.isHDR);
    EXPECT_EQ(g.warnings.back(), (EngineWarning{Code::hdrContent, "The source carries an HDR gain map."}));
    EXPECT_TRUE(g.capabilities.isDecodableByEngine);
    // The appended gain-map picture would travel with a byte-for-byte copy.
    EXPECT_TRUE(std::count(g.descriptiveMetadata.begin(), g.descriptiveMetadata.end(), "JPEG data after end of image"));
}

TEST_F(ImageInspectorFiles, DescriptiveMetadataAndAncillaryDictionaries)
{
    const auto plain = jpeg("plain.jpg", "-size 8x8 xc:red -strip");
    const auto described = jpeg("described.jpg", "-size 8x8 xc:red -strip");
    // "Orientation#" passes the number for that one tag without switching the others to numeric
    // form. Orientation and pixel width are written on purpose, as the end of the test checks that
    // they are not listed as descriptive.
    runTool("exiftool -q -overwrite_original -Model=Camera -Orientation#=1 -ExifImageWidth=8 -GPSLatitude=10 "
            "-GPSLatitudeRef=N "
            "-IPTC:Keywords=sky -XMP-dc:Creator=Ann -Comment=hello '" +
            described.string() + "'");

    const auto p = inspector().inspect(plain);
    EXPECT_TRUE(p.descriptiveMetadata.empty()) << Json(p.descriptiveMetadata).dump();
    EXPECT_FALSE(p.hasAncillaryMetadata);

    const auto d = inspector().inspect(described);
    EXPECT_TRUE(d.hasAncillaryMetadata);
    const auto& names = d.descriptiveMetadata;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // adjacent_find sees only neighbouring duplicates. Together with the sort order checked above,
    // it proves that no name occurs twice.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // The IPTC keywords live in a Photoshop segment with a descriptive resource.
    for (const char* name :
         {"GPS", "IPTC", "JPEG APP13 segment", "JPEG XMP segment", "JPEG comment", "dc:creator", "tiff:Model"})
        EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name << " in " << Json(names).dump();
    // These two tags describe how the pixels are laid out, not the picture's content or origin, so
    // they must be left out even though the file carries them.
    for (const char* name : {"tiff:Orientation", "exif:PixelXDimension"})
        EXPECT_FALSE(std::count(names.begin(), names.end(), name)) << name << " in " << Json(names).dump();
}

TEST_F(ImageInspectorFiles, TextsFromTheFileAndItsNameAreMadeValidUTF8)
{
    // A profile whose description holds U+00E9: lcms2 hands it over as the
    // Latin-1 byte 0xE9, which is no UTF-8. The file name holds the same byte.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    ASSERT_TRUE(cmsMLUsetWide(description, "en", "US", L"Caf\u00E9 profile"));
    ASSERT_TRUE(cmsWriteTag(profile, cmsSigProfileDescriptionTag, description));
    // The first call, with no buffer, just reports the size needed; the second writes the profile
    // into a string of that size.
    cmsUInt32Number length = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &length));
    std::string icc(length, '\0');
    ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &length));
    cmsMLUfree(description);
    cmsCloseProfile(profile);
    writeFile(dir / "cafe.icc", icc);
    const std::string latin1Name = "caf\xE9.jpg";
    std::filesystem::copy_file(jpeg("plain.jpg", "-size 8x8 xc:red -profile '" + (dir / "cafe.icc").string() + "'"),
                               dir / latin1Name);

    const SourceInspection s = inspector().inspect(dir / latin1Name);
    // The single invalid byte is replaced by U+FFFD and the text around it is kept; the value is
    // still reported as known.
    EXPECT_EQ(s.embeddedProfileName, Determination<std::string>::known("Caf\uFFFD profile"));
    EXPECT_EQ(s.fileName, "caf\uFFFD.jpg");
    const std::string text = s.toJson().dump();
    EXPECT_NE(text.find("Caf\uFFFD profile"), std::string::npos);
    // The inspection must survive being written as text and parsed again with every field equal,
    // replaced characters included.
    EXPECT_EQ(SourceInspection::fromJson(Json::parse(text)), s);
}

TEST(ImageInspector, PNGHeaderSizesOutsideTheFormatDeclareNothing)
{
    // The format allows 1 to 2^31 - 1 in each direction; anything else states no size.
    for (const std::uint32_t bad : {0u, 0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
        for (const bool inWidth : {true, false}) {
            const std::string png = inWidth ? minimalPNG(bad, 10) : minimalPNG(10, bad);
            EXPECT_EQ(errorOf([&] { inspector().open(shared(png), "x.png"); }),
                      invalid("Source does not declare pixel dimensions.", {{"type", "public.png"}}))
                << bad << (inWidth ? " wide" : " high");
        }
    }
    // The largest permitted width is still accepted, which fixes the limit from the other side.
    // The huge size costs nothing here, as the bytes hold no such picture.
    const auto largest = inspector().inspect(shared(minimalPNG(0x7FFFFFFFu, 1)), "x.png");
    EXPECT_EQ(largest.encodedPixelSize, (PixelSize{0x7FFFFFFF, 1}));
}

TEST(ImageInspector, AsksTheProviderOncePerOpening)
{
    // The test keeps its own typed pointer, since the counter must be read after the inspector has
    // received the provider.
    auto provider = std::make_shared<FixedCapabilities>();
    const ImageInspector inspecting(provider);
    inspecting.inspect(shared(minimalPNG(3, 2, pngChunk("IDAT", ""))), "a.png");
    EXPECT_EQ(provider->calls, 1);
    EXPECT_THROW(inspecting.inspect(shared("text"), "a.png"), EngineError);
    // Text is rejected as unrecognised without asking the provider, so the count stays at 1.
    EXPECT_EQ(provider->calls, 1);
}
