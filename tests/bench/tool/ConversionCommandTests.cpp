// veltrane-bench conversion run as a user runs it, on metadata-only requests:
// each output is read back from disk and checked against its own metadata
// plan, the source's compressed image data and the source's pixels, by code
// that shares nothing with the rewrite.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/bench/tool/BenchToolRun.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Reads width bytes, at most four, with the most significant first: 0x01 0x02 gives 258. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended, and at() throws when the
// data ends too early.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// A JPEG's coded image: its tables, frame and scan headers and everything from
// the first scan on; application segments and comments are left out.
std::string jpegImageData(const std::string& jpeg)
{
    std::string kept;
    // Skips the two-byte start-of-image marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = bigEndian(jpeg, at + 2, 2);
        // Entropy-coded data follows the scan header without a length of its own, so walking by
        // segments ends here and the rest of the file is taken whole, later scans and the end
        // marker included.
        if (marker == 0xDA)
            return kept + jpeg.substr(at);
        // 0xC0 to 0xCF covers the frame headers along with the Huffman and arithmetic tables, 0xDB
        // the quantisation tables and 0xDD the restart interval.
        const bool coding = (marker >= 0xC0 && marker <= 0xCF) || marker == 0xDB || marker == 0xDD;
        if (coding)
            kept += jpeg.substr(at, 2 + length);
        // The stored length counts its own two bytes but not the marker's two: a segment with
        // length 67 takes 69 bytes.
        at += 2 + length;
    }
    ADD_FAILURE() << "no scan found";
    return kept;
}

// A PNG's coded image: its header and palette chunks and its IDAT data joined.
std::string pngImageData(const std::string& png)
{
    std::string kept;
    // Starts after the 8-byte signature. Each chunk adds 12 bytes to its data for length, type and
    // checksum, so an IHDR of 13 bytes puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = bigEndian(png, at, 4);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR" || type == "PLTE" || type == "tRNS")
            kept += type + png.substr(at + 8, length);
        else if (type == "IDAT")
            kept += png.substr(at + 8, length);
        at += 12 + length;
    }
    return kept;
}

// Decodes through the engine's own decoder. It passes the same orientation policy as the
// conversion requests, so source and output are read under one rule although the camera JPEG
// carries orientation 6.
std::vector<std::uint8_t> storedPixels(const fs::path& file)
{
    const ImageDecoder decoder{ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())};
    return packedRows(decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::preserveTag).image);
}

// Copies the file into shared, immutable bytes, the form that ImageSource::create takes.
platform::SharedBytes sharedBytesOf(const fs::path& file)
{
    const std::string text = readFile(file);
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

} // namespace

// Writes a request for each source and policy, runs the tool on it and checks the file it leaves
// behind. The expected plan is computed here from the source instead of being taken from the
// tool's answer, so a wrong report and a wrong file both show.
TEST(BenchConversionCommand, MetadataOnlyOutputsKeepTheImageAndMatchTheirPlan)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const TemporaryDirectory folder{"/var/tmp"};
    const fs::path exports = folder / "exports";
    fs::create_directory(exports);

    // A camera JPEG: EXIF with make, model, date, location and a thumbnail, XMP and a comment.
    const fs::path jpeg = folder / "camera.jpg";
    makeImage(folder / "thumbnail.jpg", "-size 24x16 gradient:red-blue");
    // The fixed seed makes the random plasma repeatable.
    makeImage(jpeg, "-seed 4 -size 96x64 plasma:fractal -quality 90");
    ASSERT_TRUE(
        runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -Orientation=6 "
                "-DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N -GPSLongitude=16.3 "
                "-GPSLongitudeRef=E '-XMP-dc:Title=A title' -Comment='a comment' '-ThumbnailImage<=" +
                (folder / "thumbnail.jpg").string() + "' " + jpeg.string()));
    // A PNG with a text chunk, a time chunk and a C2PA manifest chunk.
    const fs::path png = folder / "text.png";
    // The picture is made without text and time chunks of its own, so the ones inserted below are
    // the ones under test.
    std::string pngBytes = readFile(
        makeImage(folder / "plain.png", "-size 40x30 gradient:navy-gold -strip -define png:exclude-chunks=date,time"));
    // A chunk's type is preceded by its four-byte length, so stepping back four from IDAT inserts
    // in front of the whole chunk. The s suffix keeps the zero byte between keyword and text,
    // which a plain C string would end at. The time chunk begins with 0x07E8, the year 2024.
    pngBytes.insert(pngBytes.find("IDAT") - 4, pngChunk("tEXt", "Comment\0a comment"s) +
                                                   pngChunk("tIME", "\x07\xE8\x01\x02\x03\x04\x05"s) +
                                                   pngChunk("caBX", "jumb"));
    writeFile(png, pngBytes);

    const MetadataInspection cameraInspection = metadataInspector::inspect(jpeg);
    // These checks make sure the fixtures really hold what the conversions should remove; without
    // them the later checks for absence could pass on files that never had it.
    ASSERT_TRUE(cameraInspection.hasThumbnail);
    ASSERT_TRUE(cameraInspection.presentCategories().contains(MetadataCategory::location));
    ASSERT_FALSE(metadataInspector::inspect(png).provenance.empty());

    struct Case {
        fs::path source;
        MetadataPolicy policy;
    };
    const Case cases[] = {
        {jpeg, MetadataPolicy::clean},    {jpeg, MetadataPolicy::privacy}, {jpeg, MetadataPolicy::professional},
        {jpeg, MetadataPolicy::preserve}, {png, MetadataPolicy::clean},    {png, MetadataPolicy::preserve},
    };
    for (const Case& c : cases) {
        const std::string policyName(rawValue(c.policy));
        SCOPED_TRACE(c.source.filename().string() + " " + policyName);
        const bool isJPEG = c.source == jpeg;
        // The policy is part of the name, so each case writes a new file and cannot pass on the
        // output of an earlier one.
        const fs::path output = exports / (c.source.stem().string() + "-" + policyName + c.source.extension().string());
        ConversionRequest request(FileURL::fromPath(c.source), FileURL::fromPath(output), TransformRequest::identity(),
                                  isJPEG ? EncodingSettings::jpeg(0.9) : EncodingSettings::losslessPNG(),
                                  OrientationPolicy::preserveTag, ResourceLimits::defaults(), false,
                                  OptimisationRequest::none(), PerceptualAssessmentRequest::none(), c.policy, true,
                                  std::nullopt);
        // Replaces the compression chosen by the factory, including the JPEG quality of 0.9. The
        // byte-for-byte comparison of the coded image further down depends on this.
        request.encoding.compression = Compression::lossless();
        // Both sources use the clean and preserve policies and so share a request file; the
        // earlier run has ended by the time it is written again.
        const fs::path requestFile = folder / ("request-" + policyName + ".json");
        writeFile(requestFile, request.toJson().dump());
        // Taken before the run, so that the comparison afterwards shows the source was left
        // untouched.
        const std::string sourceDigest = fileDigest::sha256(c.source);

        const ToolRun run = runBench({"conversion", requestFile.string()});

        // The exit code is -1 when the tool could not be started or was ended by a signal.
        ASSERT_EQ(run.exitCode, 0);
        ASSERT_FALSE(run.lines.empty());
        // The result is the last line printed, under its payload key; back() needs the check above
        // that there is a line at all.
        const ConversionResult result = ConversionResult::fromJson(json::parse(run.lines.back()).at("payload"));
        ASSERT_EQ(result.state, OutputState::exported) << (result.error ? result.error->message() : "");
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(fileDigest::sha256(c.source), sourceDigest);

        // Re-inspected, the output passes the metadata check against the plan made from the source.
        const platform::SharedBytes sourceBytes = sharedBytesOf(c.source);
        const auto sourceFile = platform::ImageSource::create(sourceBytes);
        ASSERT_TRUE(sourceFile);
        // Made from the same source and policy as the request, so it describes what the tool
        // should have planned.
        const OutputMetadata plan =
            metadataPlanner::plan(sourceFile.get(), metadataInspector::inspect(*sourceFile), c.policy);
        const std::string outputBytes = readFile(output);
        const MetadataVerification verification = metadataPlanner::verify(asSpan(outputBytes), plan);
        EXPECT_TRUE(verification.passed()) << verification.toJson().dump();
        // Checked separately so that missing items fail the test whatever passed() makes of them.
        EXPECT_TRUE(verification.missing.empty()) << verification.toJson().dump();
        ASSERT_TRUE(result.metadata);
        // The tool's own account of what it kept and removed has to agree with the plan, not just
        // the file.
        EXPECT_EQ(result.metadata->kept, plan.kept);
        EXPECT_EQ(result.metadata->removed, plan.removed);
        const MetadataInspection outputInspection = metadataInspector::inspect(output);
        // This holds under each policy listed, preserve included: neither the thumbnail nor the
        // provenance manifest may reach the output.
        EXPECT_FALSE(outputInspection.hasThumbnail);
        EXPECT_TRUE(outputInspection.provenance.empty());

        // The coded image is the source's byte for byte, and so are the decoded pixels.
        const std::string sourceText = readFile(c.source);
        // Compared whole, reported by size: the bytes themselves would drown the failure.
        const std::string sourceImage = isJPEG ? jpegImageData(sourceText) : pngImageData(sourceText);
        const std::string outputImage = isJPEG ? jpegImageData(outputBytes) : pngImageData(outputBytes);
        EXPECT_TRUE(outputImage == sourceImage)
            << "coded image of " << outputImage.size() << " bytes, the source's " << sourceImage.size();
        // Equal coded data does not settle this alone: a segment left out of the comparison can
        // change how a decoder reads it, as an Adobe marker does for a JPEG's colour transform.
        const std::vector<std::uint8_t> sourcePixels = storedPixels(c.source);
        const std::vector<std::uint8_t> outputPixels = storedPixels(output);
        EXPECT_TRUE(outputPixels == sourcePixels)
            << "decoded " << outputPixels.size() << " bytes, the source " << sourcePixels.size();
    }
}
