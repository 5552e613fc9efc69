// Damage in a JPEG's entropy-coded data, and every path that decodes a JPEG:
// whatever libjpeg reports, however the bytes reach it, refuses the source.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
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

// Decodes the JPEG fully (rows, then on to its end-of-image marker) and says
// whether libjpeg warned or failed on the way. Under setjmp: nothing in this
// frame that needs destroying is made after it.
bool libjpegReportsDamage(const Bytes& bytes, Reading reading)
{
    auto judge = std::make_unique<Judge>();
    judge->info.err = jpeg_std_error(&judge->errors);
    judge->errors.error_exit = [](j_common_ptr common) { std::longjmp(judgeOf(common)->jump, 1); };
    judge->errors.emit_message = [](j_common_ptr common, int level) {
        if (level < 0)
            ++judgeOf(common).warnings;
    };
    jpeg_create_decompress(&judge->info);
    judge->info.client_data = judge.get();
    bool failed = false;
    if (setjmp(judge->jump)) {
        failed = true;
    } else {
        switch (reading) {
        case Reading::asDjpeg:
            judge->file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
            jpeg_stdio_src(&judge->info, judge->file);
            break;
        case Reading::wholeInMemory:
            jpeg_mem_src(&judge->info, bytes.data(), bytes.size());
            break;
        case Reading::byteByByte:
            judge->bytes = &bytes;
            judge->source.init_source = [](j_decompress_ptr) {};
            judge->source.fill_input_buffer = oneMoreByte;
            judge->source.skip_input_data = skipBytes;
            judge->source.resync_to_restart = jpeg_resync_to_restart;
            judge->source.term_source = [](j_decompress_ptr) {};
            judge->info.src = &judge->source;
            break;
        }
        jpeg_read_header(&judge->info, TRUE);
        jpeg_start_decompress(&judge->info);
        judge->row.resize(static_cast<std::size_t>(judge->info.output_width) * judge->info.output_components);
        JSAMPROW rows[1] = {judge->row.data()};
        while (judge->info.output_scanline < judge->info.output_height)
            jpeg_read_scanlines(&judge->info, rows, 1);
        jpeg_finish_decompress(&judge->info);
    }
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
    std::uniform_int_distribution<std::size_t> pick(static_cast<std::size_t>(from * offsets.size()), offsets.size() - 1);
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
        return error.message() == decoderMessage::incompleteOrCorrupt ? Outcome::refusedAsDamaged
                                                                       : Outcome::otherError;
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
             const OpenedFrame frame = decoder().open(shared(jpeg), "photo.jpg", ResourceLimits::defaults(),
                                                      OrientationPolicy::preserveTag);
             const auto rows = ImageDecoder::decodeRows(frame);
             ASSERT_TRUE(rows);
             readAllRows(*rows);
         }},
        // Streamed with only the middle third of the columns kept (a crop).
        {"rows of a crop",
         [](const Bytes& jpeg) {
             const OpenedFrame frame = decoder().open(shared(jpeg), "photo.jpg", ResourceLimits::defaults(),
                                                      OrientationPolicy::preserveTag);
             const auto rows = ImageDecoder::decodeRows(frame);
             ASSERT_TRUE(rows);
             (void)rows->keepColumns(rows->width() / 3, rows->width() / 3);
             readAllRows(*rows);
         }},
        // The decode of outputs and references (verification, quality measurement, search).
        {"platform decode",
         [](const Bytes& jpeg) { (void)platform::platformDecoder::decodeFrame0("public.jpeg", jpeg, [] {}); }},
    };
    return all;
}

struct Source {
    const char* name;
    std::string convertArguments; // content and coding, for ImageMagick
    int flips;
    double from; // where in the scan data the flips start, as a fraction
};

const Source sources[] = {
    {"baseline 1 MP", "-seed 3 -size 1200x840 plasma:fractal -attenuate 0.2 +noise Gaussian -quality 88", 30, 0.0},
    {"progressive 1 MP",
     "-seed 4 -size 1200x840 plasma:fractal -attenuate 0.2 +noise Gaussian -quality 88 -interlace Plane", 30, 0.0},
    // The large sources: a few flips in the second half, where the whole file in
    // memory once left libjpeg on its unchecked path.
    {"baseline 24 MP", "-seed 5 -size 6000x4000 plasma:fractal -quality 90", 3, 0.5},
    {"progressive 24 MP", "-seed 6 -size 6000x4000 plasma:fractal -quality 90 -interlace Plane", 2, 0.5},
};

TEST(JpegDamage, whatLibjpegReportsUnderAnyReadingIsRefusedByEveryPath)
{
    TemporaryDirectory directory;
    int missedWholeInMemory = 0;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const auto file = directory / "source.jpg";
        ASSERT_TRUE(runTool("convert " + source.convertArguments + " " + file.string()));
        const std::string text = readFile(file);
        const Bytes jpeg(text.begin(), text.end());

        // The undamaged source: no reading reports anything, and every path decodes it.
        for (const Reading reading : {Reading::asDjpeg, Reading::wholeInMemory, Reading::byteByByte})
            ASSERT_FALSE(libjpegReportsDamage(jpeg, reading));
        for (const Path& path : paths())
            ASSERT_EQ(outcomeOf([&] { path.decode(jpeg); }), Outcome::accepted) << path.name;

        const auto flips = flipsIn(jpeg, source.flips, 98, source.from);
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
            if ((asDjpeg || byteByByte) && !wholeInMemory)
                ++missedWholeInMemory;
            const Outcome expected = byteByByte ? Outcome::refusedAsDamaged : Outcome::accepted;
            for (const Path& path : paths())
                EXPECT_EQ(outcomeOf([&] { path.decode(damaged); }), expected)
                    << path.name << " (djpeg " << asDjpeg << ", in memory " << wholeInMemory << ", byte by byte "
                    << byteByByte << ")";
        }
    }
    // The table holds damage that libjpeg reading the whole file from memory passes over.
    EXPECT_GT(missedWholeInMemory, 0);
}

} // namespace
