// Damage in a JPEG's entropy-coded data, and every path that decodes a JPEG:
// whatever libjpeg reports, however the bytes reach it, refuses the source.

#include <gtest/gtest.h>

#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceExtract.h"
#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/BackgroundFrameCheck.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::jpegSegment;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- libjpeg itself, as the judge of what damage it can see ---

// How the bytes reach libjpeg: through stdio as djpeg reads a file (4 KB
// buffers), all at once from memory, or one byte at a time (as a slow stream).
enum class Reading { asDjpeg, wholeInMemory, byteByByte };

struct Judge {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    int warnings = 0;
    std::vector<JSAMPLE> row;
    std::FILE* file = nullptr; // for asDjpeg
    // For byteByByte.
    jpeg_source_mgr source{};
    const Bytes* bytes = nullptr;
    std::size_t handed = 0;
};

Judge& judgeOf(j_common_ptr common) { return *static_cast<Judge*>(common->client_data); }

boolean oneMoreByte(j_decompress_ptr info)
{
    Judge& judge = judgeOf(reinterpret_cast<j_common_ptr>(info));
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    if (judge.handed >= judge.bytes->size()) {
        WARNMS(info, JWRN_JPEG_EOF);
        info->src->next_input_byte = endOfImage;
        info->src->bytes_in_buffer = 2;
        return TRUE;
    }
    info->src->next_input_byte = judge.bytes->data() + judge.handed++;
    info->src->bytes_in_buffer = 1;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count)
{
    while (count > 0) {
        if (info->src->bytes_in_buffer == 0)
            oneMoreByte(info);
        const long step = std::min<long>(count, static_cast<long>(info->src->bytes_in_buffer));
        info->src->next_input_byte += step;
        info->src->bytes_in_buffer -= static_cast<std::size_t>(step);
        count -= step;
    }
}

// Reads the JPEG through libjpeg to its end-of-image marker; 1 when libjpeg
// failed. Under setjmp: no object in this frame needs destroying.
int readThrough(Judge& judge, const Bytes& bytes, Reading reading)
{
    if (setjmp(judge.jump))
        return 1;
    switch (reading) {
    case Reading::asDjpeg:
        judge.file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
        jpeg_stdio_src(&judge.info, judge.file);
        break;
    case Reading::wholeInMemory:
        jpeg_mem_src(&judge.info, bytes.data(), bytes.size());
        break;
    case Reading::byteByByte:
        judge.bytes = &bytes;
        judge.source.init_source = [](j_decompress_ptr) {};
        judge.source.fill_input_buffer = oneMoreByte;
        judge.source.skip_input_data = skipBytes;
        judge.source.resync_to_restart = jpeg_resync_to_restart;
        judge.source.term_source = [](j_decompress_ptr) {};
        judge.info.src = &judge.source;
        break;
    }
    jpeg_read_header(&judge.info, TRUE);
    jpeg_start_decompress(&judge.info);
    judge.row.resize(static_cast<std::size_t>(judge.info.output_width) * judge.info.output_components);
    JSAMPROW rows[1] = {judge.row.data()};
    while (judge.info.output_scanline < judge.info.output_height)
        jpeg_read_scanlines(&judge.info, rows, 1);
    jpeg_finish_decompress(&judge.info);
    return 0;
}

// Decodes the JPEG fully (rows, then on to its end-of-image marker) and says
// whether libjpeg warned or failed on the way.
bool libjpegReportsDamage(const Bytes& bytes, Reading reading)
{
    auto judge = std::make_unique<Judge>();
    judge->info.err = jpeg_std_error(&judge->errors);
    judge->errors.error_exit = [](j_common_ptr common) { std::longjmp(judgeOf(common).jump, 1); };
    judge->errors.emit_message = [](j_common_ptr common, int level) {
        if (level < 0)
            ++judgeOf(common).warnings;
    };
    jpeg_create_decompress(&judge->info);
    judge->info.client_data = judge.get();
    const bool failed = readThrough(*judge, bytes, reading) != 0;
    jpeg_destroy_decompress(&judge->info);
    if (judge->file)
        std::fclose(judge->file);
    return failed || judge->warnings > 0;
}

// --- The damage ---

// The byte ranges of the entropy-coded data: from the end of each scan header
// to the marker that ends the scan (restart markers are part of the data).
std::vector<std::pair<std::size_t, std::size_t>> scanData(const Bytes& jpeg)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9)
            break;
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        const std::size_t start = at;
        while (at + 1 < jpeg.size() &&
               !(jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && !(jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7)))
            ++at;
        ranges.emplace_back(start, at);
    }
    return ranges;
}

struct Flip {
    std::size_t byte;
    int bit;
};

// count seeded one-bit flips in the scan data, at or past the given fraction of it.
std::vector<Flip> flipsIn(const Bytes& jpeg, int count, unsigned seed, double from)
{
    std::vector<std::size_t> offsets; // of every byte of scan data, in order
    for (const auto& [start, end] : scanData(jpeg))
        for (std::size_t at = start; at < end; ++at)
            offsets.push_back(at);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(static_cast<std::size_t>(from * offsets.size()),
                                                    offsets.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    std::vector<Flip> flips;
    for (int i = 0; i < count; ++i)
        flips.push_back({offsets[pick(random)], bit(random)});
    return flips;
}

Bytes flipped(Bytes jpeg, const Flip& flip)
{
    jpeg[flip.byte] ^= static_cast<std::uint8_t>(1u << flip.bit);
    return jpeg;
}

// --- The paths that decode a JPEG ---

const ImageDecoder& decoder()
{
    static const ImageDecoder shared{ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())};
    return shared;
}

// The outcome of one path: accepted, refused as damaged, or anything else (a failure of the test).
enum class Outcome { accepted, refusedAsDamaged, otherError };

Outcome outcomeOf(const std::function<void()>& decode)
{
    try {
        decode();
        return Outcome::accepted;
    } catch (const EngineError& error) {
        return error.message() == decoderMessage::incompleteOrCorrupt ? Outcome::refusedAsDamaged : Outcome::otherError;
    } catch (const platform::PlatformError& error) {
        return error.kind() == platform::PlatformError::Kind::corruptData ? Outcome::refusedAsDamaged
                                                                          : Outcome::otherError;
    }
}

std::shared_ptr<const std::vector<std::uint8_t>> shared(const Bytes& bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(bytes);
}

// Reads the rows of an engine row decode in bands, then finishes it.
void readAllRows(DecodedRows& rows)
{
    const std::int64_t bytesPerRow = rows.rowWidth() * (rows.format().bitsPerPixel / 8);
    std::vector<std::uint8_t> band(static_cast<std::size_t>(bytesPerRow * 64));
    for (std::int64_t row = 0; row < rows.height(); row += 64)
        rows.read(band.data(), bytesPerRow, std::min<std::int64_t>(64, rows.height() - row));
    rows.finish();
}

struct Path {
    const char* name;
    std::function<void(const Bytes&)> decode;
};

const std::vector<Path>& paths()
{
    static const std::vector<Path> all{
        // The conversion's whole decode, the window's display decode and the subject review.
        {"whole image",
         [](const Bytes& jpeg) {
             (void)decoder().decode(shared(jpeg), "photo.jpg", ResourceLimits::defaults(),
                                    OrientationPolicy::preserveTag);
         }},
        // The conversion's streamed decode, rows read in bands.
        {"rows streamed",
         [](const Bytes& jpeg) {
             const OpenedFrame frame =
                 decoder().open(shared(jpeg), "photo.jpg", ResourceLimits::defaults(), OrientationPolicy::preserveTag);
             const auto rows = ImageDecoder::decodeRows(frame);
             ASSERT_TRUE(rows);
             readAllRows(*rows);
         }},
        // Streamed with only the middle third of the columns kept (a crop).
        {"rows of a crop",
         [](const Bytes& jpeg) {
             const OpenedFrame frame =
                 decoder().open(shared(jpeg), "photo.jpg", ResourceLimits::defaults(), OrientationPolicy::preserveTag);
             const auto rows = ImageDecoder::decodeRows(frame);
             ASSERT_TRUE(rows);
             (void)rows->keepColumns(rows->width() / 3, rows->width() / 3);
             readAllRows(*rows);
         }},
        // The decode of outputs and references (verification, quality measurement, search).
        {"platform decode",
         [](const Bytes& jpeg) { (void)platform::platformDecoder::decodeFrame0("public.jpeg", jpeg, [] {}); }},
        // The check of a source no conversion decodes (the Metadata workflow),
        // made where it is called and on a thread of its own.
        {"damage check", [](const Bytes& jpeg) { ImageDecoder::checkFrame0("public.jpeg", jpeg); }},
        {"damage check beside other work",
         [](const Bytes& jpeg) { BackgroundFrameCheck("public.jpeg", shared(jpeg)).wait(); }},
    };
    return all;
}

// A source made at test time: its content and coding, and the flips its table holds.
struct Source {
    const char* name;
    std::string make; // the ImageMagick command that writes {out}
    int flips;
    double from; // where in the scan data the flips start, as a fraction
    bool
        withMissedRow; // one more row: the first seeded flip that djpeg's reading reports and a whole-file reading does not
};

const Source sources[] = {
    {"baseline 1 MP", "convert -seed 3 -size 1200x840 plasma:fractal -blur 0x1 -quality 88 {out}", 80, 0.0, true},
    {"progressive 1 MP", "convert -seed 4 -size 1200x840 plasma:fractal -blur 0x1 -quality 88 -interlace Plane {out}",
     40, 0.0, false},
    // The large sources: a few flips in the second half, where a whole-file
    // reading leaves libjpeg on its unchecked path throughout.
    {"baseline 24 MP", "convert -seed 5 -size 1500x1000 plasma:fractal -resize 400% -quality 90 {out}", 3, 0.5, false},
    {"progressive 24 MP",
     "convert -seed 6 -size 1500x1000 plasma:fractal -resize 400% -quality 90 -interlace Plane {out}", 2, 0.5, false},
};

// Names the source in test output.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class JpegDamage : public ::testing::TestWithParam<Source> { };

// One source a test, so that the large ones run beside the others.
TEST_P(JpegDamage, WhatLibjpegReportsUnderAnyReadingIsRefusedByEveryPath)
{
    TemporaryDirectory directory;
    const Source& source = GetParam();
    const auto file = directory / "source.jpg";
    ASSERT_TRUE(runTool(replaced(source.make, "{out}", file.string())));
    const std::string text = readFile(file);
    const Bytes jpeg(text.begin(), text.end());

    // The undamaged source: no reading reports anything, and every path decodes it.
    for (const Reading reading : {Reading::asDjpeg, Reading::wholeInMemory, Reading::byteByByte})
        ASSERT_FALSE(libjpegReportsDamage(jpeg, reading));
    for (const Path& path : paths())
        ASSERT_EQ(outcomeOf([&] { path.decode(jpeg); }), Outcome::accepted) << path.name;

    std::vector<Flip> flips = flipsIn(jpeg, source.flips, 98, source.from);
    if (source.withMissedRow) {
        // The damage of the report: djpeg warns, libjpeg handed the whole file passes it.
        bool found = false;
        for (const Flip& flip : flipsIn(jpeg, 3000, 99, 0.0)) {
            const Bytes damaged = flipped(jpeg, flip);
            if (libjpegReportsDamage(damaged, Reading::asDjpeg) &&
                !libjpegReportsDamage(damaged, Reading::wholeInMemory)) {
                flips.push_back(flip);
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "no flip that libjpeg reads differently from a file and from memory";
    }
    for (std::size_t row = 0; row < flips.size(); ++row) {
        const Flip& flip = flips[row];
        SCOPED_TRACE("flip " + std::to_string(row) + ": byte " + std::to_string(flip.byte) + " bit " +
                     std::to_string(flip.bit));
        const Bytes damaged = flipped(jpeg, flip);
        const bool asDjpeg = libjpegReportsDamage(damaged, Reading::asDjpeg);
        const bool wholeInMemory = libjpegReportsDamage(damaged, Reading::wholeInMemory);
        const bool byteByByte = libjpegReportsDamage(damaged, Reading::byteByByte);
        // Reading byte by byte, libjpeg checks every code: it sees all the others see.
        EXPECT_TRUE(byteByByte || (!asDjpeg && !wholeInMemory));
        const Outcome expected = byteByByte ? Outcome::refusedAsDamaged : Outcome::accepted;
        for (const Path& path : paths())
            EXPECT_EQ(outcomeOf([&] { path.decode(damaged); }), expected)
                << path.name << " (djpeg " << asDjpeg << ", in memory " << wholeInMemory << ", byte by byte "
                << byteByByte << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, JpegDamage, ::testing::ValuesIn(sources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

// Bytes where a marker belongs before the frame: libjpeg skips them with a
// warning and reads on, by each segment's stated length, to the frame. The
// inspection reads the header as libjpeg does and states its dimensions, from
// the whole file and from the parts read of a large one; every decode refuses
// the bytes libjpeg skipped as damage, as it refuses them anywhere else.
TEST(JpegDamage, StrayBytesBeforeTheFrameAreReadAsLibjpegReadsThemAndRefusedAsDamage)
{
    TemporaryDirectory directory;
    const auto file = directory / "source.jpg";
    ASSERT_TRUE(runTool("convert -size 37x23 gradient:red-blue -quality 90 " + file.string()));
    const std::string jpeg = readFile(file);
    const std::string app2 = "FPXR" + std::string(40, '\x01');
    const std::string comment(60, 'c');
    // The segments after the start of image, and the bytes between them.
    struct Shape {
        const char* name;
        std::string segments;
    };
    std::string overrun = jpegSegment(0xE2, app2) + jpegSegment(0xFE, comment);
    // The APP2's stated length runs 20 bytes into the comment after it.
    overrun[3] = static_cast<char>(overrun[3] + 20);
    const Shape shapes[] = {
        {"a stray byte between segments", jpegSegment(0xE2, app2) + "\x5A" + jpegSegment(0xFE, comment)},
        {"an APP2 20 bytes short", overrun},
        {"stray bytes then a stuffed zero", jpegSegment(0xFE, comment) + "\x01\x02\xFF\x00\x03"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string text = jpeg.substr(0, 2) + shape.segments + jpeg.substr(2);
        const Bytes bytes(text.begin(), text.end());
        const auto described = platform::platformDecoder::describeFrame0("public.jpeg", bytes);
        EXPECT_EQ(described.layout.width, 37);
        EXPECT_EQ(described.layout.height, 23);
        for (const Reading reading : {Reading::asDjpeg, Reading::wholeInMemory, Reading::byteByByte})
            EXPECT_TRUE(libjpegReportsDamage(bytes, reading));

        const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
        const auto damaged = directory / "damaged.jpg";
        veltrane::testing::writeFile(damaged, text);
        platform::RegularFile opened(damaged);
        for (const SourceInspection& inspection :
             {inspector.open(shared(bytes), "photo.jpg").inspection,
              inspector.open(platform::SourceExtract::read(opened, 0), "photo.jpg").inspection}) {
            EXPECT_EQ(inspection.encodedPixelSize.width, 37);
            EXPECT_EQ(inspection.encodedPixelSize.height, 23);
            EXPECT_TRUE(inspection.capabilities.isDecodableByEngine);
        }
        for (const Path& path : paths())
            EXPECT_EQ(outcomeOf([&] { path.decode(bytes); }), Outcome::refusedAsDamaged) << path.name;
    }
}

} // namespace
