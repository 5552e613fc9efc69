/*
 * Decodes a PNG held in memory into one tightly packed buffer through libpng. Both public methods
 * start with open, which creates the libpng state, reads the header, fixes the output transforms
 * and derives the layout and colour space, so a description and a decode of the same bytes agree.
 * Decoding then allocates from that layout and reads the rows with the same session. libpng's
 * errors come back as a longjmp to the setjmp of the function now running, which returns 1, and
 * its caller turns that into an exception.
 */
#include "Platform/imageio/PngDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/pixels/PixelMemory.h"

namespace veltrane::platform {

namespace {

// What the libpng callbacks share with the code that calls libpng. It owns both libpng structs,
// and offset never exceeds the size of bytes.
struct Session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    bool endedEarly = false;
    char message[200] = {};

    // info is still null when its creation failed, and then only the read struct is destroyed.
    ~Session() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void onError(png_structp png, png_const_charp message)
{
    auto* session = static_cast<Session*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message ? message : "unknown error");
    // libpng requires that an error handler does not return. The message is copied into the
    // session first because the jump abandons this frame, and the text is needed later for the
    // exception.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

void onRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* session = static_cast<Session*>(png_get_io_ptr(png));
    // Comparing with what is left avoids an overflow in offset + length. With 100 bytes and offset
    // 96, a read of 8 finds 4 left, so endedEarly is set and the error is later reported as
    // unexpectedEOF instead of invalidData.
    if (length > session->bytes.size() - session->offset) {
        session->endedEarly = true;
        png_error(png, "PNG data ends early");
    }
    std::memcpy(out, session->bytes.data() + session->offset, length);
    session->offset += length;
}

// Describes the pixels after libpng's transforms, not as the file stores them, except for the
// colour data, which is taken as found.
struct Facts {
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
};

constexpr png_byte cicpName[5] = {'c', 'I', 'C', 'P', 0};
// Five-byte entries: the names of chunks the decoder never reads.
constexpr png_byte skippedChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                      'e', 'X', 'I', 'f', 0, 's', 'P', 'L', 'T', 0, 'h', 'I', 'S', 'T', 0};
// Thirty bytes of names make 6 entries.
constexpr int skippedChunkCount = sizeof skippedChunks / 5;
constexpr png_alloc_size_t maximumChunkBytes = 16 << 20;

// Runs under setjmp: only trivially destructible objects live in this frame,
// and Facts is filled through calls that cannot longjmp after it grows.
int readHeader(Session& session, Facts& facts, png_bytep* icc, png_uint_32* iccLength)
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
    // Ancillary chunks the decoder does read (a compressed profile) are held in memory whole.
    png_set_chunk_malloc_max(session.png, maximumChunkBytes);
    // Reads up to the start of the image data. The keep rules and limits above must be set by now
    // to affect the header chunks, and the transforms below need the header it has read.
    png_read_info(session.png, session.info);

    png_charp name = nullptr;
    int compression = 0;
    // The profile pointer refers to memory owned by the info struct, so it is valid only while the
    // session lives; open makes the copy.
    if (png_get_iCCP(session.png, session.info, &name, &compression, icc, iccLength) != PNG_INFO_iCCP) {
        *icc = nullptr;
        *iccLength = 0;
    }
    png_unknown_chunkp unknowns = nullptr;
    const int unknownCount = png_get_unknown_chunks(session.png, session.info, &unknowns);
    for (int i = 0; i < unknownCount; ++i) {
        // A cICP chunk of another size is ignored.
        if (std::memcmp(unknowns[i].name, cicpName, 4) == 0 && unknowns[i].size == 4) {
            facts.hasCodePoints = true;
            facts.codePoints =
                CICP{unknowns[i].data[0], unknowns[i].data[1], unknowns[i].data[2], unknowns[i].data[3] != 0};
        }
    }

    // Palettes, low bit depths and tRNS become plain grey or RGB with alpha;
    // 16-bit samples are swapped to the host's little-endian order.
    png_set_expand(session.png);
    if (png_get_bit_depth(session.png, session.info) == 16)
        png_set_swap(session.png);
    // Gives 7 passes for an Adam7 image and 1 otherwise.
    facts.passes = png_set_interlace_handling(session.png);
    // From here the getters report the transformed rows. A 4-bit palette image with tRNS, 10
    // pixels wide, now has 4 channels of 8 bits and 40 bytes per row.
    png_read_update_info(session.png, session.info);

    facts.width = png_get_image_width(session.png, session.info);
    facts.height = png_get_image_height(session.png, session.info);
    facts.channels = png_get_channels(session.png, session.info);
    facts.bitDepth = png_get_bit_depth(session.png, session.info);
    const int colourType = png_get_color_type(session.png, session.info);
    facts.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    facts.colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
    facts.rowBytes = png_get_rowbytes(session.png, session.info);
    return 0;
}

int readRows(Session& session, const Facts& facts, std::uint8_t* out, std::int64_t bytesPerRow,
             const std::function<void()>& poll)
{
    // The jump target set in readHeader died with that function's frame, so a new one is needed
    // before libpng is called again.
    if (setjmp(png_jmpbuf(session.png)))
        return 1;
    // Every pass goes over all rows of the same buffer, because libpng merges the pixels of a
    // later pass into what earlier passes left there.
    for (int pass = 0; pass < facts.passes; ++pass) {
        for (png_uint_32 first = 0; first < facts.height;) {
            png_bytep rows[decoding::rowsPerPoll];
            png_uint_32 count = facts.height - first;
            // The last block is shorter: at 64 rows per block, 150 rows are read as 64, 64 and 22.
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
    return 0;
}

struct Opened {
    // Kept on the heap because libpng holds its address for the callbacks; moving an Opened must
    // not move the session.
    std::unique_ptr<Session> session;
    Facts facts;
    PlatformDecoder::FrameDescription description;
};

Opened open(std::span<const std::uint8_t> bytes)
{
    Opened opened;
    opened.session = std::make_unique<Session>();
    Session& session = *opened.session;
    session.bytes = bytes;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    if (!session.png)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG decoder could not be created.");
    session.info = png_create_info_struct(session.png);
    if (!session.info)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG decoder could not be created.");
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (readHeader(session, opened.facts, &icc, &iccLength))
        decoding::throwCorrupt(std::string("PNG data is corrupt: ") + session.message,
                               session.endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
    Facts& facts = opened.facts;
    if (icc && iccLength > 0)
        facts.icc.assign(icc, icc + iccLength);

    const int colourChannels = facts.colour ? 3 : 1;
    // RGBA must have 3 + 1 channels and grey with alpha 1 + 1.
    if (facts.channels != colourChannels + (facts.alpha ? 1 : 0) || (facts.bitDepth != 8 && facts.bitDepth != 16))
        decoding::throwUnsupported("PNG expands to a layout this decoder does not give.");
    auto& layout = opened.description.layout;
    layout = decoding::tightLayout(facts.width, facts.height, facts.channels, facts.bitDepth,
                                   facts.alpha ? AlphaInfo::last : AlphaInfo::none);
    // libpng writes rowBytes into each row, while readRows spaces the rows by bytesPerRow, so the
    // two must be equal for rows to fill the buffer without overlap or gaps.
    if (static_cast<std::int64_t>(facts.rowBytes) != layout.bytesPerRow)
        decoding::throwUnsupported("PNG rows differ from the expected layout.");
    // cICP takes precedence over iCCP and sRGB; an sRGB chunk or no colour
    // chunk at all reads as sRGB.
    auto embedded = facts.icc.empty() ? nullptr : ColourSpace::fromICCData(facts.icc);
    opened.description.colourSpace =
        facts.hasCodePoints ? decoding::colourSpaceWithCodePoints(facts.codePoints, embedded, colourChannels)
                            : decoding::colourSpaceFor(facts.icc, colourChannels);
    return opened;
}

} // namespace

PlatformDecoder::FrameDescription PngDecoder::describe(std::span<const std::uint8_t> bytes)
{
    return open(bytes).description;
}

PlatformImage PngDecoder::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Opened opened = open(bytes);
    const auto& layout = opened.description.layout;
    auto pixels = decoding::allocatePixels(layout);
    // Declared after pixels, so when a failed read or a throwing poll unwinds this function, it is
    // destroyed before the buffer it refers to.
    const BackgroundFaulting faulting(pixels->data(), pixels->size());
    if (readRows(*opened.session, opened.facts, pixels->data(), layout.bytesPerRow, poll))
        decoding::throwCorrupt(std::string("PNG data is corrupt: ") + opened.session->message,
                               opened.session->endedEarly ? ImageStatus::unexpectedEOF : ImageStatus::invalidData);
    return PlatformImage(layout, opened.description.colourSpace, std::move(pixels));
}

} // namespace veltrane::platform
