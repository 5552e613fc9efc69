#include "Platform/imageio/JpegSource.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

// After jpeglib.h: the message table depends on the library's configuration
// (arithmetic coding), which jpeglib.h brings in.
#include <jerror.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MultiPictureIndex.h"

namespace veltrane::platform {

using headerReading::be16;
using headerReading::contains;
using headerReading::ExtendedXMPParts;
using headerReading::FormatFindings;
using headerReading::startsWith;

namespace {

using decoding::DeferredException;

// A progressive stream may hold any number of scans; past this many it is
// hostile (each scan re-reads the whole coefficient buffer).
constexpr int maximumScans = 500;

// The source as libjpeg reads it: the bytes in memory, handed over a piece at a
// time. libjpeg decodes entropy-coded data by a checked path, which warns of a
// bad Huffman code, or by a fast path that takes a bad code for a zero without a
// word; it takes the fast path only while at least 512 bytes per block of the
// MCU lie unread in its buffer. Handed the whole file at once, it decodes all but
// the last few kilobytes by the fast path, so damage was found or not depending
// on where it lay; in pieces smaller than that, every code is checked, at a cost
// of a few per cent of the decode.
constexpr std::size_t sourcePieceBytes = 256;

struct PiecewiseSource {
    jpeg_source_mgr manager{}; // first, so the library's pointer to it is one to this
    std::span<const std::uint8_t> bytes;
    std::size_t handed = 0; // bytes handed to the library so far
};

PiecewiseSource& piecewiseSourceOf(j_decompress_ptr info) { return *reinterpret_cast<PiecewiseSource*>(info->src); }

void initSource(j_decompress_ptr) { }

void termSource(j_decompress_ptr) { }

boolean fillInputBuffer(j_decompress_ptr info)
{
    PiecewiseSource& source = piecewiseSourceOf(info);
    if (source.handed >= source.bytes.size()) {
        // As the library's own sources do: warn, and end the image there.
        static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        source.manager.next_input_byte = endOfImage;
        source.manager.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t count = std::min(sourcePieceBytes, source.bytes.size() - source.handed);
    source.manager.next_input_byte = source.bytes.data() + source.handed;
    source.manager.bytes_in_buffer = count;
    source.handed += count;
    return TRUE;
}

void skipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    PiecewiseSource& source = piecewiseSourceOf(info);
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted <= source.manager.bytes_in_buffer) {
        source.manager.next_input_byte += wanted;
        source.manager.bytes_in_buffer -= wanted;
        return;
    }
    // Past the piece: the next fill starts where the skip ends (or warns at the end).
    const std::size_t beyond = wanted - source.manager.bytes_in_buffer;
    source.handed += std::min(beyond, source.bytes.size() - source.handed);
    source.manager.bytes_in_buffer = 0;
}

void useSource(PiecewiseSource& source, j_decompress_ptr info, std::span<const std::uint8_t> bytes)
{
    source.bytes = bytes;
    source.handed = 0;
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillInputBuffer;
    source.manager.skip_input_data = skipInputData;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    info->src = &source.manager;
}

struct Session {
    jpeg_decompress_struct info{};
    PiecewiseSource source;
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    const std::function<void()>* poll = nullptr;
    DeferredException deferred;
    long progressCalls = 0;
    bool endedEarly = false;
    bool created = false;
    // Data-loss warnings end a decode; reading the header alone for a
    // description tolerates them, since the layout it gives is still exact.
    bool refuseDataLoss = false;
    // Set while the decompression is finished after the last row: the pixels are
    // all there, so a stream that merely lacks its end-of-image marker passes.
    bool finishing = false;

    ~Session()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

Session& sessionOf(j_common_ptr common) { return *static_cast<Session*>(common->client_data); }

void onError(j_common_ptr common)
{
    Session& session = sessionOf(common);
    (*common->err->format_message)(common, session.message);
    std::longjmp(session.jump, 1);
}

// Warnings that mean pixels were made up or data skipped rather than decoded:
// the stream ended early (the library pads with grey), its entropy-coded data is
// damaged (bad Huffman or arithmetic codes, a marker where data should be, bytes
// skipped before a marker, a missing restart), or its scans do not fit together.
// The others are harmless: an unknown Adobe transform or JFIF revision, too
// many rows asked for.
bool isDataLossWarning(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

void onMessage(j_common_ptr common, int level)
{
    Session& session = sessionOf(common);
    const int code = common->err->msg_code;
    if (level < 0 && session.refuseDataLoss && isDataLossWarning(code) &&
        !(session.finishing && code == JWRN_JPEG_EOF)) {
        session.endedEarly = code == JWRN_JPEG_EOF;
        (*common->err->format_message)(common, session.message);
        std::longjmp(session.jump, 1);
    }
}

void onProgress(j_common_ptr common)
{
    Session& session = sessionOf(common);
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > maximumScans) {
        std::snprintf(session.message, sizeof session.message, "JPEG has more than %d scans.", maximumScans);
        std::longjmp(session.jump, 1);
    }
    if (session.poll && ++session.progressCalls % 64 == 0 && !session.deferred.run(*session.poll))
        std::longjmp(session.jump, 2);
}

void begin(Session& session)
{
    session.info.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = onError;
    session.errors.emit_message = onMessage;
    jpeg_create_decompress(&session.info);
    session.created = true;
    session.info.client_data = &session;
    session.progress.progress_monitor = onProgress;
    session.info.progress = &session.progress;
}

struct Shape {
    J_COLOR_SPACE outColour = JCS_RGB;
    int channels = 3;
    // The coefficients a multi-scan stream keeps for the whole frame: every
    // scan is read before the first row.
    std::int64_t coefficientBytes = 0;
};

std::int64_t roundUp(std::int64_t value, std::int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Runs under setjmp: only trivially destructible objects live in this frame.
// Returns 0, or the longjmp code (1 library error, 2 poll threw).
int readHeader(Session& session, std::span<const std::uint8_t> bytes, Shape& shape)
{
    if (int code = setjmp(session.jump))
        return code;
    useSource(session.source, &session.info, bytes);
    jpeg_read_header(&session.info, TRUE);
    switch (session.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        shape.outColour = JCS_GRAYSCALE;
        shape.channels = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        shape.outColour = JCS_CMYK;
        shape.channels = 4;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        shape.outColour = JCS_RGB;
        shape.channels = 3;
        break;
    default:
        std::snprintf(session.message, sizeof session.message, "JPEG colour space is not one this decoder reads.");
        return 3;
    }
    session.info.out_color_space = shape.outColour;
    shape.coefficientBytes = 0;
    if (jpeg_has_multiple_scans(&session.info)) {
        // As the library sizes its whole-frame coefficient arrays.
        for (int c = 0; c < session.info.num_components; ++c) {
            const jpeg_component_info& component = session.info.comp_info[c];
            shape.coefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                                      roundUp(component.height_in_blocks, component.v_samp_factor) *
                                      static_cast<std::int64_t>(sizeof(JBLOCK));
        }
    }
    return 0;
}

// Reads the next count rows into out (rows bytesPerRow apart), at most 16 a
// call, polling before a row at or past nextPoll as a whole decode does.
// Runs under setjmp: only trivially destructible objects live in this frame.
// Returns 0, or the longjmp code (1 library error, 2 poll threw).
int readScanlines(Session& session, std::uint8_t* out, std::int64_t bytesPerRow, JDIMENSION count, JDIMENSION& nextPoll,
                  const std::function<void()>& poll)
{
    if (int code = setjmp(session.jump))
        return code;
    const JDIMENSION start = session.info.output_scanline;
    const JDIMENSION end = start + count;
    while (session.info.output_scanline < end) {
        const JDIMENSION first = session.info.output_scanline;
        if (poll && first >= nextPoll) {
            nextPoll = first + decoding::rowsPerPoll;
            poll(); // may throw; nothing in this frame needs unwinding
        }
        JSAMPROW rows[16];
        JDIMENSION rowCount = end - first;
        if (rowCount > 16)
            rowCount = 16;
        for (JDIMENSION i = 0; i < rowCount; ++i)
            rows[i] = out + static_cast<std::int64_t>(first - start + i) * bytesPerRow;
        if (jpeg_read_scanlines(&session.info, rows, rowCount) == 0) {
            std::snprintf(session.message, sizeof session.message, "JPEG stream stopped before its last row.");
            return 1;
        }
    }
    return 0;
}

int startDecompress(Session& session)
{
    if (int code = setjmp(session.jump))
        return code;
    jpeg_start_decompress(&session.info);
    return 0;
}

// Reads on to the end-of-image marker, so damage after the last row (stray
// bytes before a marker) is found too.
int finishDecompress(Session& session)
{
    if (int code = setjmp(session.jump))
        return code;
    session.finishing = true;
    jpeg_finish_decompress(&session.info);
    return 0;
}

int cropColumns(Session& session, JDIMENSION* x, JDIMENSION* width)
{
    if (int code = setjmp(session.jump))
        return code;
    jpeg_crop_scanline(&session.info, x, width);
    return 0;
}

int readPixels(Session& session, std::uint8_t* out, std::int64_t bytesPerRow, const std::function<void()>& poll)
{
    if (int code = startDecompress(session))
        return code;
    JDIMENSION nextPoll = 0;
    if (int code = readScanlines(session, out, bytesPerRow, session.info.output_height, nextPoll, poll))
        return code;
    return finishDecompress(session);
}

[[noreturn]] void fail(const Session& session, int code)
{
    session.deferred.rethrowIfPending();
    if (code == 3)
        decoding::throwUnsupported(session.message);
    decoding::throwCorrupt(std::string("JPEG data is corrupt: ") + session.message,
                           session.endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
}

platformDecoder::FrameDescription describeOpened(Session& session, std::span<const std::uint8_t> bytes, Shape& shape)
{
    if (int code = readHeader(session, bytes, shape))
        fail(session, code);
    // The profile as inspection reads it, by the same rule: one that breaks
    // the rule reads as none, libjpeg's own reading is not asked.
    const EmbeddedProfile profile = EmbeddedProfile::ofJPEG(bytes);
    platformDecoder::FrameDescription description;
    description.layout =
        decoding::tightLayout(session.info.image_width, session.info.image_height, shape.channels, 8, AlphaInfo::none);
    description.colourSpace = decoding::colourSpaceFor(profile.bytes, shape.channels);
    description.rowDecoderHeldBytes = shape.coefficientBytes;
    return description;
}

// Rows handed over as they are decoded; the session lives as long as they do.
class JpegRows final : public FrameRows {
public:
    JpegRows(std::span<const std::uint8_t> bytes, std::function<void()> poll)
        : session_(std::make_unique<Session>()), poll_(std::move(poll))
    {
        begin(*session_);
        session_->poll = &poll_;
        session_->refuseDataLoss = true;
        description_ = describeOpened(*session_, bytes, shape_);
        rowWidth_ = description_.layout.width;
        // A progressive stream is read whole here, as a whole decode reads it
        // before its first row.
        check(startDecompress(*session_));
        checkOutput();
    }

    const platformDecoder::FrameDescription& description() const noexcept override { return description_; }

    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override
    {
        const std::int64_t frameWidth = description_.layout.width;
        if (session_->info.output_scanline != 0 || x < 0 || width < 1 || x > frameWidth - width)
            throw PlatformError(PlatformError::Kind::invalidArgument, "Columns are kept before any row is read.");
        // A column at a cut edge may be upsampled from its own chroma alone, where
        // the whole frame uses its neighbour's too: the cut is kept one block
        // group clear of the columns wanted, so those are the whole frame's.
        const std::int64_t margin = static_cast<std::int64_t>(session_->info.max_h_samp_factor) * DCTSIZE;
        const std::int64_t from = std::max<std::int64_t>(0, x - margin);
        const std::int64_t to = std::min(frameWidth, x + width + margin);
        if (from == 0 && to == frameWidth)
            return 0;
        auto first = static_cast<JDIMENSION>(from);
        auto kept = static_cast<JDIMENSION>(to - from);
        check(cropColumns(*session_, &first, &kept));
        firstColumn_ = first;
        rowWidth_ = kept;
        checkOutput();
        return firstColumn_;
    }

    std::int64_t rowWidth() const noexcept override { return rowWidth_; }

    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override
    {
        if (rows < 0 || rows > remaining() || bytesPerRow < rowWidth_ * shape_.channels)
            throw PlatformError(PlatformError::Kind::invalidArgument, "Rows are read within the frame.");
        check(readScanlines(*session_, out, bytesPerRow, static_cast<JDIMENSION>(rows), nextPoll_, poll_));
    }

    void skip(std::int64_t rows) override
    {
        if (rows < 0 || rows > remaining())
            throw PlatformError(PlatformError::Kind::invalidArgument, "Rows are read within the frame.");
        // Decoded into one spare row: the library skips rows no faster and not
        // without the risk of handing back the wrong ones.
        spare_.resize(static_cast<std::size_t>(rowWidth_ * shape_.channels));
        for (std::int64_t row = 0; row < rows; ++row)
            check(readScanlines(*session_, spare_.data(), 0, 1, nextPoll_, poll_));
    }

    void finish() override
    {
        skip(remaining());
        check(finishDecompress(*session_));
        spare_ = {};
    }

    std::int64_t nextRow() const noexcept override { return session_->info.output_scanline; }

private:
    std::int64_t remaining() const noexcept
    {
        return description_.layout.height - static_cast<std::int64_t>(session_->info.output_scanline);
    }

    // A failed step leaves the library unusable: every later call fails alike.
    void check(int code)
    {
        if (failed_)
            throw PlatformError(PlatformError::Kind::invalidArgument, "The decode has already failed.");
        if (code) {
            failed_ = true;
            fail(*session_, code);
        }
    }

    void checkOutput() const
    {
        if (session_->info.output_width != static_cast<JDIMENSION>(rowWidth_) ||
            session_->info.output_height != description_.layout.height ||
            session_->info.output_components != shape_.channels)
            decoding::throwCorrupt("JPEG output differs from its header.");
    }

    std::unique_ptr<Session> session_;
    std::function<void()> poll_;
    Shape shape_;
    platformDecoder::FrameDescription description_;
    std::int64_t firstColumn_ = 0;
    std::int64_t rowWidth_ = 0;
    JDIMENSION nextPoll_ = 0;
    std::vector<std::uint8_t> spare_;
    bool failed_ = false;
};

// One entry of a multi-picture index (CIPA DC-007), read forgivingly: where in
// the file the picture it lists starts (its offset counts from the index's own
// TIFF header), and where in the file its size and offset fields lie.
struct ListedPicture {
    std::uint64_t start;
    std::uint32_t size;
    std::size_t sizeField;
    std::size_t offsetField;
    std::uint64_t header;
    bool littleEndian;
};

// The pictures after the first that the index in the APP2 body at bodyOffset
// of data lists and that start inside a file of fileSize bytes.
std::vector<ListedPicture> listedPictures(std::span<const std::uint8_t> body, std::size_t bodyOffset,
                                          std::uint64_t fileSize)
{
    std::vector<ListedPicture> pictures;
    const MultiPictureIndex index = MultiPictureIndex::readListed(body);
    const std::uint64_t header = std::uint64_t{bodyOffset} + MultiPictureIndex::headerInBody;
    for (const MultiPictureIndex::Entry& entry : index.entries)
        if (entry.offset != 0 && header + entry.offset < fileSize)
            pictures.push_back({header + entry.offset, entry.size, bodyOffset + entry.sizeField,
                                bodyOffset + entry.offsetField, header, !index.bigEndian});
    return pictures;
}

// The distinct starts of pictures, in file order: each is walked once, up to the next.
std::vector<std::uint64_t> distinctStarts(const std::vector<ListedPicture>& pictures)
{
    std::vector<std::uint64_t> starts;
    for (const ListedPicture& picture : pictures)
        starts.push_back(picture.start);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// Where a walk of a picture's marker segments from its start of image ends:
// just past its first scan header, or a few bytes past where it stopped before
// one (the bytes it stopped at). Walks skip fill bytes and stray bytes before a
// marker (libjpeg, the metadata library, our header reader) or read fill as
// markers and stop at a stray byte (the plain segment walks).
struct OpeningEnd {
    std::uint64_t end;
    bool atScan;
};

OpeningEnd openingEnd(FileParts& parts, std::uint64_t start, bool skipFillBytes, std::uint64_t limit)
{
    const auto stoppedAt = [&](std::uint64_t at) { return OpeningEnd{std::min(at + 4, parts.fileSize()), false}; };
    for (std::uint64_t at = start + 2;;) {
        if (at >= limit)
            return {limit, false};
        const auto header = parts.peek(at, 4);
        if (!header.empty() && header[0] != 0xFF && skipFillBytes) {
            const auto mark = parts.find(at, 0xFF);
            if (!mark)
                return stoppedAt(at);
            at = *mark;
            continue;
        }
        if (header.size() < 2 || header[0] != 0xFF)
            return stoppedAt(at);
        if (header[1] == 0xFF && skipFillBytes) {
            ++at;
            continue;
        }
        // No marker, or a marker without a length (restarts, TEM).
        if (skipFillBytes && (header[1] == 0x00 || header[1] == 0x01 || (header[1] >= 0xD0 && header[1] <= 0xD7))) {
            at += 2;
            continue;
        }
        if (header[1] == jpegMarker::endOfImage || header.size() < 4)
            return stoppedAt(at);
        const std::uint64_t length = be16(header.data() + 2);
        if (length < 2)
            return stoppedAt(at);
        const std::uint8_t marker = header[1];
        at += 2 + length;
        if (marker == jpegMarker::startOfScan)
            return {std::min(at, parts.fileSize()), true};
        if (at >= parts.fileSize())
            return {parts.fileSize(), false};
    }
}

// Where the entropy-coded data that starts at offset ends: at the first marker
// that is neither a stuffed zero, a restart marker nor fill, or at the end.
std::uint64_t entropyCodedDataEnd(FileParts& parts, std::uint64_t at)
{
    for (;;) {
        const auto mark = parts.find(at, 0xFF);
        if (!mark)
            return parts.fileSize();
        std::uint64_t next = *mark + 1;
        std::optional<std::uint8_t> code;
        while ((code = parts.byteAt(next)) && *code == 0xFF)
            ++next; // fill bytes before a marker
        if (!code)
            return parts.fileSize();
        if (*code == 0x00 || (*code >= 0xD0 && *code <= 0xD7)) {
            at = next + 1;
            continue;
        }
        return next - 1;
    }
}

// Keeps one picture's opening, from its start of image up to and with the
// first scan header under either walk, or to where they stop, and never past
// limit (where another listed picture starts); the position after it in the file.
std::uint64_t keepOpening(FileParts& parts, std::uint64_t start, std::uint64_t limit)
{
    const std::uint64_t end =
        std::max(openingEnd(parts, start, true, limit).end, openingEnd(parts, start, false, limit).end);
    parts.keepFrom(start, end - start);
    return end;
}

} // namespace

void jpegSource::extract(FileParts& parts)
{
    // The stream condensed: every byte as it is but the entropy-coded data, so
    // that each walk over its markers takes the steps it takes over the file up
    // to the end of the image. What follows that end stands in by the openings
    // of the pictures a multi-picture index lists (the offsets in the index
    // pointed at them), else, when it holds anything but zeros, by one byte
    // that is not zero.
    std::uint64_t kept = keepOpening(parts, 0, parts.fileSize());
    // Keeps [from, to) of the file where it lies past what is kept already.
    const auto keep = [&](std::uint64_t from, std::uint64_t to) {
        from = std::max(from, kept);
        if (to > from)
            parts.keepFrom(from, to - from);
        kept = std::max(kept, to);
    };
    // The plain walk, which goes on past the scans as the walk for descriptive names does.
    std::optional<std::uint64_t> endOfImage;
    const OpeningEnd plainOpening = openingEnd(parts, 0, false, parts.fileSize());
    std::optional<std::uint64_t> scanEnd;
    if (plainOpening.atScan)
        scanEnd = plainOpening.end;
    while (scanEnd) {
        const std::uint64_t from = entropyCodedDataEnd(parts, *scanEnd);
        scanEnd.reset();
        for (std::uint64_t at = from;;) {
            const auto header = parts.peek(at, 4);
            if (header.size() < 2 || header[0] != 0xFF) {
                keep(from, std::min(at + 2, parts.fileSize()));
                break;
            }
            const std::uint8_t marker = header[1];
            if (marker == jpegMarker::endOfImage) {
                keep(from, at + 2);
                endOfImage = at;
                break;
            }
            const std::uint64_t length = header.size() == 4 ? be16(header.data() + 2) : 0;
            if (length < 2) {
                keep(from, std::min(at + 4, parts.fileSize()));
                break;
            }
            const std::uint64_t end = std::min(at + 2 + length, parts.fileSize());
            if (marker == jpegMarker::startOfScan) {
                keep(from, end);
                scanEnd = end;
                break;
            }
            at = end;
        }
    }
    if (!endOfImage)
        return;
    // Read in place: nothing is kept until the walk is done, and the opening
    // may be megabytes of metadata.
    const std::span<const std::uint8_t> opening = parts.kept();
    std::vector<ListedPicture> listed;
    JpegSegmentWalker segments(opening, {.skipFillBytes = true, .allowCutLastSegment = true});
    while (const auto segment = segments.next()) {
        if (segment->marker != jpegMarker::app2 || !startsWith(segment->body, std::string_view("MPF\0", 4)))
            continue;
        // The opening is the file's own bytes, so the index lies where it lies in the file.
        const auto bodyOffset = static_cast<std::size_t>(segment->body.data() - opening.data());
        const auto pictures = listedPictures(segment->body, bodyOffset, parts.fileSize());
        listed.insert(listed.end(), pictures.begin(), pictures.end());
    }
    // Each distinct picture is kept once, the entries naming it pointed at it
    // and its size stated as what is kept of it, so that the extract's index
    // reads as the file's: sound where the file's pictures lie apart, damaged
    // where two entries name one picture or more pictures are listed than are read.
    const std::vector<std::uint64_t> starts = distinctStarts(listed);
    std::vector<std::uint64_t> keptStarts;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keptAt; // (in the extract, length) by keptStarts
    const auto write32 = [&parts](std::size_t field, std::uint64_t value, bool littleEndian) {
        std::array<std::uint8_t, 4> bytes{};
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (littleEndian ? i : 3 - i)));
        parts.amendKept(field, bytes);
    };
    bool anyPicture = false;
    for (const ListedPicture& picture : listed) {
        auto found = std::find(keptStarts.begin(), keptStarts.end(), picture.start);
        if (found == keptStarts.end()) {
            if (keptStarts.size() > ListedPictures::mostPictures)
                continue; // the index is damaged already by the pictures kept
            const auto next = std::upper_bound(starts.begin(), starts.end(), picture.start);
            const std::uint64_t at = parts.kept().size();
            keepOpening(parts, picture.start, next == starts.end() ? parts.fileSize() : *next);
            keptStarts.push_back(picture.start);
            keptAt.emplace_back(at, parts.kept().size() - at);
            found = keptStarts.end() - 1;
        }
        const auto& [at, length] = keptAt[static_cast<std::size_t>(found - keptStarts.begin())];
        if (at - picture.header > 0xFFFFFFFFULL)
            continue;
        write32(picture.offsetField, at - picture.header, picture.littleEndian);
        write32(picture.sizeField, std::min<std::uint64_t>(picture.size, length), picture.littleEndian);
        anyPicture = true;
    }
    if (!anyPicture && parts.anyNonZeroFrom(*endOfImage + 2))
        parts.keep(std::array<std::uint8_t, 1>{1});
}

FormatFindings jpegSource::inspect(std::span<const std::uint8_t> data)
{
    static constexpr std::string_view isoGainMapMark = "urn:iso:std:iso:ts:21496:-1";
    FormatFindings found;
    bool hasMPF = false;
    std::vector<ListedPicture> pictures;
    bool gainMapNamespace = false;
    const auto marksGainMap = [](std::span<const std::uint8_t> body) {
        return contains(body, "http://ns.apple.com/HDRGainMap/1.0/") ||
               contains(body, "http://ns.adobe.com/hdr-gain-map/1.0/");
    };
    // Forgiving, as libjpeg reads the headers: fill bytes and stray bytes
    // before a marker are skipped, and a last segment cut short by the end of
    // the data still gives what it holds.
    const JpegWalkRules rules{.skipFillBytes = true, .allowCutLastSegment = true, .skipStrayBytes = true};
    JpegSegmentWalker walker(data, rules);
    while (const auto segment = walker.next()) {
        const std::uint8_t marker = segment->marker;
        const auto body = segment->body;
        const bool isFrameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrameHeader && body.size() >= 6) {
            found.properties[imageProperty::depth] = body[0];
            found.properties[imageProperty::pixelHeight] = be16(body.data() + 1);
            found.properties[imageProperty::pixelWidth] = be16(body.data() + 3);
            switch (body[5]) {
            case 1:
                found.properties[imageProperty::colourModel] = colourModelName::gray;
                break;
            case 3:
                found.properties[imageProperty::colourModel] = colourModelName::rgb;
                break;
            case 4:
                found.properties[imageProperty::colourModel] = colourModelName::cmyk;
                break;
            default:
                break;
            }
            found.properties[imageProperty::hasAlpha] = false;
            found.properties[imageProperty::isIndexed] = false;
        } else if (marker == jpegMarker::app2 && EmbeddedProfile::isJPEGSegment(body)) {
            // The profile's segments are read together below.
        } else if (marker == jpegMarker::app2 && startsWith(body, std::string_view("MPF\0", 4))) {
            hasMPF = true;
            const auto listed = listedPictures(body, static_cast<std::size_t>(body.data() - data.data()), data.size());
            pictures.insert(pictures.end(), listed.begin(), listed.end());
        } else if (marker == jpegMarker::app1 && startsWith(body, ExtendedXMPParts::signature)) {
            found.extendedXMP.add(body);
        } else if ((marker == jpegMarker::app2 || marker == jpegMarker::app11) &&
                   contains(body.first(std::min<std::size_t>(body.size(), 64)), isoGainMapMark)) {
            found.isoGainMap = true;
        }
    }
    // By the rule the decoder reads it with.
    headerReading::stateProfile(found.properties, EmbeddedProfile::ofJPEG(data));
    // The namespaces matter only to a multi-picture file, and the application
    // segments may be megabytes (padded extended XMP): searched only then.
    if (hasMPF) {
        JpegSegmentWalker segments(data, rules);
        while (const auto segment = segments.next())
            if (jpegMarker::isApplication(segment->marker) && marksGainMap(segment->body)) {
                gainMapNamespace = true;
                break;
            }
    }
    // A multi-picture JPEG carries a gain map when one of its pictures is
    // marked as one by the Apple or the Adobe/Google gain-map namespace. Each
    // distinct picture is walked up to where the next starts, so however many
    // entries the index holds, each segment is read once.
    std::vector<std::uint64_t> starts = distinctStarts(pictures);
    starts.resize(std::min(starts.size(), ListedPictures::mostPictures));
    for (std::size_t i = 0; i < starts.size() && !gainMapNamespace; ++i) {
        const std::uint64_t next = i + 1 < starts.size() ? starts[i + 1] : data.size();
        JpegSegmentWalker segments(data, {.skipFillBytes = true, .allowCutLastSegment = true},
                                   static_cast<std::size_t>(starts[i]) + 2);
        while (const auto segment = segments.next()) {
            if (segment->offset >= next)
                break;
            gainMapNamespace = jpegMarker::isApplication(segment->marker) && marksGainMap(segment->body);
            if (gainMapNamespace)
                break;
        }
    }
    found.hdrGainMap = hasMPF && gainMapNamespace;
    return found;
}

platformDecoder::FrameDescription jpegSource::describe(std::span<const std::uint8_t> bytes)
{
    Session session;
    begin(session);
    Shape shape;
    return describeOpened(session, bytes, shape);
}

std::unique_ptr<FrameRows> jpegSource::rows(std::span<const std::uint8_t> bytes, std::function<void()> poll)
{
    return std::make_unique<JpegRows>(bytes, std::move(poll));
}

namespace {

// A session that has read the frame's headers as a whole decode reads them:
// polled, and refusing data loss.
std::unique_ptr<Session> decodingSession(std::span<const std::uint8_t> bytes, const std::function<void()>& poll,
                                         Shape& shape, platformDecoder::FrameDescription& description)
{
    auto session = std::make_unique<Session>();
    begin(*session);
    session->poll = &poll;
    session->refuseDataLoss = true;
    description = describeOpened(*session, bytes, shape);
    return session;
}

} // namespace

PlatformImage jpegSource::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Shape shape;
    platformDecoder::FrameDescription description;
    const auto session = decodingSession(bytes, poll, shape, description);
    auto pixels = decoding::allocatePixels(description.layout);
    if (int code = readPixels(*session, pixels->data(), description.layout.bytesPerRow, poll))
        fail(*session, code);
    if (session->info.output_width != description.layout.width ||
        session->info.output_height != description.layout.height || session->info.output_components != shape.channels)
        decoding::throwCorrupt("JPEG output differs from its header.");
    return PlatformImage(description.layout, description.colourSpace, std::move(pixels));
}

void jpegSource::check(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Shape shape;
    platformDecoder::FrameDescription description;
    const auto session = decodingSession(bytes, poll, shape, description);
    // Every entropy-coded unit is still read and checked; only the inverse
    // transform shrinks to each block's mean, so the rows are an eighth as
    // wide and tall and nothing of the whole frame is held.
    session->info.scale_num = 1;
    session->info.scale_denom = 8;
    if (int code = startDecompress(*session))
        fail(*session, code);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(session->info.output_width) *
                                  static_cast<std::size_t>(shape.channels));
    JDIMENSION nextPoll = 0;
    while (session->info.output_scanline < session->info.output_height)
        if (int code = readScanlines(*session, row.data(), 0, 1, nextPoll, poll))
            fail(*session, code);
    if (int code = finishDecompress(*session))
        fail(*session, code);
}

const SourceFormat& jpegSource::format()
{
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::jpeg},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
                return typeIdentifier::jpeg;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .describe = describe,
        .decode = decode,
        .rows = rows,
        .decodedTypeIdentifiers = {typeIdentifier::jpeg},
    };
    return row;
}

} // namespace veltrane::platform
