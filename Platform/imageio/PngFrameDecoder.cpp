#include "Platform/imageio/PngFrameDecoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "Platform/colour/GreyColourSpaces.h"
#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/ImageTypeIdentifiers.h"
#include "Platform/imageio/PngChunkWalker.h"

namespace veltrane::platform {

namespace {

struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    bool endedEarly = false;
    // Describing needs the header only, yet libpng sizes (and clears) its row
    // buffers from the stated width as soon as it learns the output layout: a
    // header of a few bytes could claim gigabytes. While describing, one
    // allocation may be at most this many bytes (0: no cap, for decoding, which
    // runs only within the caller's limits).
    png_alloc_size_t allocationCap = 0;
    bool capReached = false;
    char message[200] = {};
    // Where the next chunk's header lies in the stream as libpng reads it.
    std::size_t nextChunk = 8;
    // A chunk libpng never reads, handed to it empty (length, type and the
    // checksum of its type), and how much of that libpng has taken.
    std::array<std::uint8_t, 12> emptied{};
    std::size_t emptiedTaken = emptied.size();

    ~Session() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void onError(png_structp png, png_const_charp message)
{
    auto* session = static_cast<Session*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    auto* session = static_cast<Session*>(png_get_mem_ptr(png));
    if (session->allocationCap != 0 && size > session->allocationCap) {
        session->capReached = true;
        return nullptr; // libpng reports it as an error
    }
    return std::malloc(size);
}

void release(png_structp, png_voidp pointer) { std::free(pointer); }

// Far above any row of an image the engine's limits admit (65535 RGBA pixels
// of 16 bits are 512 KiB), far below what a hostile header could ask for.
constexpr png_alloc_size_t describingAllocationCap = 64 << 20;

bool neverRead(const std::uint8_t* type);

void onRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    const std::span<const std::uint8_t> bytes = session->bytes;
    // libpng reads each chunk's header in one read of eight bytes. A chunk it
    // never reads (text, EXIF, the profile) it would still copy and checksum
    // piece by piece, megabytes where its text is padded: whole in the data,
    // it is handed over empty instead, which libpng passes over as it would
    // the chunk, and the stream goes on after it.
    if (length == 8 && session->offset == session->nextChunk && bytes.size() - session->offset >= 12) {
        const std::uint8_t* header = bytes.data() + session->offset;
        const std::uint64_t end = session->offset + std::uint64_t{12} + headerReading::be32(header);
        session->nextChunk = static_cast<std::size_t>(std::min<std::uint64_t>(end, SIZE_MAX));
        if (neverRead(header + 4) && headerReading::be32(header) <= 0x7FFFFFFFu && end <= bytes.size()) {
            std::memset(session->emptied.data(), 0, 4);
            std::memcpy(session->emptied.data() + 4, header + 4, 4);
            const auto crc = static_cast<std::uint32_t>(crc32(0, header + 4, 4));
            for (int i = 0; i < 4; ++i)
                session->emptied[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
            session->emptiedTaken = 0;
            session->offset = static_cast<std::size_t>(end);
        }
    }
    if (session->emptiedTaken < session->emptied.size()) {
        const std::size_t taken = std::min(length, session->emptied.size() - session->emptiedTaken);
        std::memcpy(out, session->emptied.data() + session->emptiedTaken, taken);
        session->emptiedTaken += taken;
        out += taken;
        length -= taken;
    }
    if (length > bytes.size() - session->offset) {
        session->endedEarly = true;
        png_error(png, "PNG data ends early");
    }
    std::memcpy(out, bytes.data() + session->offset, length);
    session->offset += length;
}

struct Facts {
    // Palette images are read as their indices, one byte each, so an index past
    // the palette is seen. Without tRNS they are decoded as those indices over an
    // indexed colour space; with tRNS the decoder expands them to RGBA itself.
    bool palette = false;
    bool indexed = false; // a palette image decoded as indices
    int paletteEntries = 0;
    std::vector<std::uint8_t> paletteTable; // red, green, blue per entry
    std::vector<std::uint8_t> paletteAlpha; // tRNS: alpha of the first entries
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bitDepth = 0;
    bool alpha = false;
    bool colour = false;
    png_size_t rowBytes = 0;
    int passes = 1;
    std::vector<std::uint8_t> icc;
    bool hasCodePoints = false;
    CICP codePoints;
    bool sRGBChunk = false;
};

constexpr png_byte cicpName[5] = {'c', 'I', 'C', 'P', 0};
// The profile is read by the rule inspection reads it with (EmbeddedProfile),
// never by libpng's own.
constexpr png_byte iccpName[5] = {'i', 'C', 'C', 'P', 0};
// Five-byte entries: the names of chunks the decoder never reads.
constexpr png_byte skippedChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                      'e', 'X', 'I', 'f', 0, 's', 'P', 'L', 'T', 0, 'h', 'I', 'S', 'T', 0};
constexpr int skippedChunkCount = sizeof skippedChunks / 5;

// The chunks libpng is told never to read.
bool neverRead(const std::uint8_t* type)
{
    if (std::memcmp(type, iccpName, 4) == 0)
        return true;
    for (int i = 0; i < skippedChunkCount; ++i)
        if (std::memcmp(type, skippedChunks + 5 * i, 4) == 0)
            return true;
    return false;
}
constexpr png_alloc_size_t maximumChunkBytes = 16 << 20;

// Runs under setjmp: only trivially destructible objects live in this frame,
// and Facts is filled through calls that cannot longjmp after it grows.
int readHeader(Session& session, Facts& facts)
{
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    png_set_read_fn(session.png, &session, onRead);
    // 2^31 - 1 is the format's own limit; the engine's limits are checked before decoding.
    png_set_user_limits(session.png, 0x7fffffff, 0x7fffffff);
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_ALWAYS, cicpName, 1);
    // Text and metadata chunks do not change pixels (metadata is read elsewhere):
    // skipped unread, so a chunk that claims gigabytes allocates nothing.
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_NEVER, skippedChunks, skippedChunkCount);
    png_set_keep_unknown_chunks(session.png, PNG_HANDLE_CHUNK_NEVER, iccpName, 1);
    // Ancillary chunks the decoder does read are held in memory whole.
    png_set_chunk_malloc_max(session.png, maximumChunkBytes);
    png_read_info(session.png, session.info);

    int intent = 0;
    facts.sRGBChunk = png_get_sRGB(session.png, session.info, &intent) == PNG_INFO_sRGB;
    png_unknown_chunkp unknowns = nullptr;
    const int unknownCount = png_get_unknown_chunks(session.png, session.info, &unknowns);
    for (int i = 0; i < unknownCount; ++i) {
        if (std::memcmp(unknowns[i].name, cicpName, 4) == 0 && unknowns[i].size == 4) {
            facts.hasCodePoints = true;
            facts.codePoints =
                CICP{unknowns[i].data[0], unknowns[i].data[1], unknowns[i].data[2], unknowns[i].data[3] != 0};
        }
    }

    // Palette indices are unpacked to one byte each; low bit depths and tRNS of
    // grey and RGB images become plain grey or RGB with alpha. 16-bit samples are
    // swapped to the host's little-endian order.
    facts.palette = png_get_color_type(session.png, session.info) == PNG_COLOR_TYPE_PALETTE;
    if (facts.palette) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(session.png, session.info, &entries, &count) == PNG_INFO_PLTE && entries) {
            facts.paletteEntries = count;
            facts.paletteTable.reserve(static_cast<std::size_t>(count) * 3);
            for (int i = 0; i < count; ++i)
                facts.paletteTable.insert(facts.paletteTable.end(),
                                          {entries[i].red, entries[i].green, entries[i].blue});
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_tRNS(session.png, session.info, &alpha, &alphaCount, nullptr) == PNG_INFO_tRNS && alpha)
            facts.paletteAlpha.assign(alpha, alpha + alphaCount);
        facts.indexed = facts.paletteAlpha.empty();
        png_set_packing(session.png);
    } else {
        png_set_expand(session.png);
    }
    if (png_get_bit_depth(session.png, session.info) == 16)
        png_set_swap(session.png);
    facts.passes = png_set_interlace_handling(session.png);
    png_read_update_info(session.png, session.info);

    facts.width = png_get_image_width(session.png, session.info);
    facts.height = png_get_image_height(session.png, session.info);
    facts.channels = png_get_channels(session.png, session.info);
    facts.bitDepth = png_get_bit_depth(session.png, session.info);
    const int colourType = png_get_color_type(session.png, session.info);
    facts.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    facts.colour = (colourType & PNG_COLOR_MASK_COLOR) != 0 && !facts.palette;
    facts.rowBytes = png_get_rowbytes(session.png, session.info);
    return 0;
}

int readRows(Session& session, const Facts& facts, std::uint8_t* out, std::int64_t bytesPerRow,
             const std::function<void()>& poll)
{
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    for (int pass = 0; pass < facts.passes; ++pass) {
        for (png_uint_32 first = 0; first < facts.height;) {
            png_bytep rows[decoding::rowsPerPoll];
            png_uint_32 count = facts.height - first;
            if (count > decoding::rowsPerPoll)
                count = decoding::rowsPerPoll;
            for (png_uint_32 i = 0; i < count; ++i)
                rows[i] = out + static_cast<std::int64_t>(first + i) * bytesPerRow;
            png_read_rows(session.png, rows, nullptr, count);
            first += count;
            if (poll)
                poll(); // may throw; nothing in this frame needs unwinding
        }
    }
    // The chunks after the image data; libpng also reports here, and only here,
    // a palette index beyond the palette, which it would otherwise read as black.
    png_read_end(session.png, nullptr);
    return 0;
}

// Whether a pixel's palette index lies past the palette's entries (libpng
// itself would only warn and read black); the indices fill the first width
// bytes of each of the rows.
bool indexBeyondPalette(const Facts& facts, const std::uint8_t* pixels, std::int64_t bytesPerRow, std::int64_t rows)
{
    const auto width = static_cast<std::int64_t>(facts.width);
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = pixels + y * bytesPerRow;
        if (std::any_of(row, row + width, [&](std::uint8_t index) { return index >= facts.paletteEntries; }))
            return true;
    }
    return false;
}

// Palette indices at the start of each row become straight RGBA in place,
// right to left so no index is overwritten before it is read. An index past
// the palette takes its last entry's colour: such a frame is refused, and its
// pixels are only kept within the table.
void expandTransparentPalette(const Facts& facts, std::uint8_t* pixels, std::int64_t bytesPerRow, std::int64_t rows)
{
    for (std::int64_t y = 0; y < rows; ++y) {
        std::uint8_t* row = pixels + y * bytesPerRow;
        for (std::int64_t x = static_cast<std::int64_t>(facts.width) - 1; x >= 0; --x) {
            const std::size_t index = row[x];
            const std::size_t entry = std::min(index, static_cast<std::size_t>(facts.paletteEntries - 1));
            std::uint8_t* to = row + x * 4;
            to[0] = facts.paletteTable[entry * 3];
            to[1] = facts.paletteTable[entry * 3 + 1];
            to[2] = facts.paletteTable[entry * 3 + 2];
            to[3] = index < facts.paletteAlpha.size() ? facts.paletteAlpha[index] : 255;
        }
    }
}

struct Opened {
    std::unique_ptr<Session> session;
    Facts facts;
    platformDecoder::FrameDescription description;
};

Opened open(std::span<const std::uint8_t> bytes, png_alloc_size_t allocationCap)
{
    Opened opened;
    opened.session = std::make_unique<Session>();
    Session& session = *opened.session;
    session.bytes = bytes;
    session.allocationCap = allocationCap;
    session.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, onError, onWarning, &session, allocate, release);
    if (!session.png)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG decoder could not be created.");
    session.info = png_create_info_struct(session.png);
    if (!session.info)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG decoder could not be created.");
    if (readHeader(session, opened.facts)) {
        if (session.capReached)
            decoding::throwUnsupported("PNG rows this wide cannot be described from the header alone.");
        decoding::throwCorrupt(std::string("PNG data is corrupt: ") + session.message,
                               session.endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
    }
    Facts& facts = opened.facts;
    // A damaged profile reads as none, as inspection says.
    facts.icc = EmbeddedProfile::ofPNG(bytes).bytes;

    const int colourChannels = facts.colour || facts.palette ? 3 : 1;
    auto& layout = opened.description.layout;
    if (facts.palette) {
        if (facts.channels != 1 || facts.bitDepth != 8 || facts.rowBytes != facts.width)
            decoding::throwUnsupported("PNG palette rows differ from one byte per index.");
        if (facts.paletteEntries < 1)
            decoding::throwCorrupt("PNG data is corrupt: a palette image has no palette.");
        layout = facts.indexed ? decoding::tightLayout(facts.width, facts.height, 1, 8, AlphaInfo::none)
                               : decoding::tightLayout(facts.width, facts.height, 4, 8, AlphaInfo::last);
    } else {
        if (facts.channels != colourChannels + (facts.alpha ? 1 : 0) || (facts.bitDepth != 8 && facts.bitDepth != 16))
            decoding::throwUnsupported("PNG expands to a layout this decoder does not give.");
        layout = decoding::tightLayout(facts.width, facts.height, facts.channels, facts.bitDepth,
                                       facts.alpha ? AlphaInfo::last : AlphaInfo::none);
        if (static_cast<std::int64_t>(facts.rowBytes) != layout.bytesPerRow)
            decoding::throwUnsupported("PNG rows differ from the expected layout.");
    }
    // cICP takes precedence over iCCP and sRGB; an sRGB chunk or no colour
    // chunk at all reads as sRGB. Grey samples under an sRGB chunk are in the
    // sRGB encoding, so they read as grey with the sRGB tone curve; grey without
    // a colour chunk reads as grey gamma 2.2.
    const int baseChannels = colourChannels;
    auto embedded = facts.icc.empty() ? nullptr : ColourSpace::fromICCData(facts.icc);
    auto space = facts.hasCodePoints ? decoding::colourSpaceWithCodePoints(facts.codePoints, embedded, baseChannels)
                 : baseChannels == 1 && facts.sRGBChunk && facts.icc.empty()
                     ? greyColourSpaces::sRGBToneCurve()
                     : decoding::colourSpaceFor(facts.icc, baseChannels);
    if (facts.indexed) {
        space = ColourSpace::indexed(space, facts.paletteTable);
        if (!space)
            decoding::throwUnsupported("PNG palette cannot be described as a colour space.");
    }
    opened.description.colourSpace = std::move(space);
    if (facts.passes != 1) // the even rows PngRows holds
        opened.description.rowDecoderHeldBytes =
            (static_cast<std::int64_t>(facts.height) + 1) / 2 * static_cast<std::int64_t>(facts.rowBytes);
    return opened;
}

// Rows count at a time for a frame read in order; under setjmp, as readRows.
int readRowBlock(Session& session, std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t count)
{
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    for (std::int64_t i = 0; i < count; ++i)
        png_read_row(session.png, out + i * bytesPerRow, nullptr);
    return 0;
}

// Rows first to first + count − 1 of one of Adam7's first six passes, which
// touch even rows only: each even row y is combined into even at y / 2; the
// odd rows are passed over. Under setjmp, as readRows.
int readEarlyPassRows(Session& session, std::uint8_t* even, std::int64_t rowBytes, png_uint_32 first, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    for (png_uint_32 y = first; y < first + count; ++y)
        png_read_row(session.png, y % 2 == 0 ? even + static_cast<std::int64_t>(y / 2) * rowBytes : nullptr, nullptr);
    return 0;
}

int readEnd(Session& session)
{
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    png_read_end(session.png, nullptr);
    return 0;
}

[[noreturn]] void failRows(const Session& session)
{
    decoding::throwCorrupt(std::string("PNG data is corrupt: ") + session.message,
                           session.endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
}

// A frame handed over as libpng reads it; poll is called after every 64th row
// and the last, as a whole decode calls it. An interlaced frame holds its even
// rows (see readEvenRows). A palette's rows are checked and expanded as the
// whole decode does, except that an index beyond the palette is reported when
// the rows are finished: the whole decode reports damage anywhere in the
// stream before it.
class PngRows final : public FrameRows {
public:
    PngRows(Opened opened, std::function<void()> poll) : opened_(std::move(opened)), poll_(std::move(poll)) { }

    const platformDecoder::FrameDescription& description() const noexcept override { return opened_.description; }

    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override
    {
        if (next_ != 0 || x < 0 || width < 1 || x > opened_.description.layout.width - width)
            throw PlatformError(PlatformError::Kind::invalidArgument, "Columns are kept before any row is read.");
        return 0; // rows are inflated whole
    }

    std::int64_t rowWidth() const noexcept override { return opened_.description.layout.width; }

    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override
    {
        if (rows < 0 || rows > remaining() || bytesPerRow < opened_.description.layout.bytesPerRow)
            throw PlatformError(PlatformError::Kind::invalidArgument, "Rows are read within the frame.");
        if (interlaced() && !evenRowsRead_)
            readEvenRows();
        while (rows > 0) {
            // Up to the next row after which a whole decode polls.
            const std::int64_t count = std::min(rows, decoding::rowsPerPoll - next_ % decoding::rowsPerPoll);
            check(readRowBlock(*opened_.session, out, bytesPerRow, count));
            if (interlaced())
                copyEvenRows(out, bytesPerRow, count);
            if (opened_.facts.palette)
                expandPalette(out, bytesPerRow, count);
            next_ += count;
            out += count * bytesPerRow;
            rows -= count;
            if (poll_ && (next_ % decoding::rowsPerPoll == 0 || remaining() == 0))
                poll_();
        }
    }

    void skip(std::int64_t rows) override
    {
        spare_.resize(static_cast<std::size_t>(opened_.description.layout.bytesPerRow));
        for (std::int64_t row = 0; row < rows; ++row)
            read(spare_.data(), static_cast<std::int64_t>(spare_.size()), 1);
    }

    void finish() override
    {
        skip(remaining());
        // The chunks after the image data.
        check(readEnd(*opened_.session));
        spare_ = {};
        evenRows_ = {};
        if (indexBeyondPalette_) {
            failed_ = true;
            decoding::throwCorrupt("PNG data is corrupt: a pixel's palette index lies beyond the palette.");
        }
    }

    std::int64_t nextRow() const noexcept override { return next_; }

private:
    std::int64_t remaining() const noexcept { return opened_.description.layout.height - next_; }

    bool interlaced() const noexcept { return opened_.facts.passes != 1; }

    // Adam7's first six passes fill the even rows only, and its last pass
    // brings the odd rows top to bottom. The first six are read before the
    // first row, with the whole decode's calls and polls, into a buffer of the
    // even rows: half the frame is held, where a whole decode holds all of it.
    void readEvenRows()
    {
        const Facts& facts = opened_.facts;
        const auto rowBytes = static_cast<std::int64_t>(facts.rowBytes);
        evenRows_.resize(static_cast<std::size_t>((facts.height + 1) / 2 * rowBytes));
        for (int pass = 0; pass + 1 < facts.passes; ++pass) {
            for (png_uint_32 first = 0; first < facts.height;) {
                const png_uint_32 count =
                    std::min(facts.height - first, static_cast<png_uint_32>(decoding::rowsPerPoll));
                check(readEarlyPassRows(*opened_.session, evenRows_.data(), rowBytes, first, count));
                first += count;
                if (poll_)
                    poll_();
            }
        }
        evenRowsRead_ = true;
    }

    // The last pass leaves the even rows alone: they come from the buffer.
    void copyEvenRows(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) const
    {
        const auto rowBytes = static_cast<std::int64_t>(opened_.facts.rowBytes);
        for (std::int64_t y = next_; y < next_ + rows; ++y)
            if (y % 2 == 0)
                std::memcpy(out + (y - next_) * bytesPerRow, evenRows_.data() + y / 2 * rowBytes,
                            static_cast<std::size_t>(rowBytes));
    }

    // Indices at the start of each row: noted when past the palette (finish()
    // refuses the frame), and with tRNS made straight RGBA, as the whole decode does.
    void expandPalette(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows)
    {
        const Facts& facts = opened_.facts;
        if (indexBeyondPalette(facts, out, bytesPerRow, rows))
            indexBeyondPalette_ = true;
        if (!facts.indexed)
            expandTransparentPalette(facts, out, bytesPerRow, rows);
    }

    void check(int code)
    {
        if (failed_)
            throw PlatformError(PlatformError::Kind::invalidArgument, "The decode has already failed.");
        if (code) {
            failed_ = true;
            failRows(*opened_.session);
        }
    }

    Opened opened_;
    std::function<void()> poll_;
    std::int64_t next_ = 0;
    std::vector<std::uint8_t> spare_;
    std::vector<std::uint8_t> evenRows_;
    bool evenRowsRead_ = false;
    bool indexBeyondPalette_ = false;
    bool failed_ = false;
};

} // namespace

platformDecoder::FrameDescription pngFrameDecoder::describe(std::span<const std::uint8_t> bytes)
{
    return open(bytes, describingAllocationCap).description;
}

std::unique_ptr<FrameRows> pngFrameDecoder::rows(std::span<const std::uint8_t> bytes, std::function<void()> poll)
{
    Opened opened = open(bytes, 0);
    return std::make_unique<PngRows>(std::move(opened), std::move(poll));
}

PlatformImage pngFrameDecoder::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Opened opened = open(bytes, 0);
    const auto& layout = opened.description.layout;
    auto pixels = decoding::allocatePixels(layout);
    if (readRows(*opened.session, opened.facts, pixels->data(), layout.bytesPerRow, poll))
        decoding::throwCorrupt(std::string("PNG data is corrupt: ") + opened.session->message,
                               opened.session->endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
    const Facts& facts = opened.facts;
    if (facts.palette) {
        if (indexBeyondPalette(facts, pixels->data(), layout.bytesPerRow, layout.height))
            decoding::throwCorrupt("PNG data is corrupt: a pixel's palette index lies beyond the palette.");
        if (!facts.indexed)
            expandTransparentPalette(facts, pixels->data(), layout.bytesPerRow, layout.height);
    }
    return PlatformImage(layout, opened.description.colourSpace, std::move(pixels));
}

} // namespace veltrane::platform
