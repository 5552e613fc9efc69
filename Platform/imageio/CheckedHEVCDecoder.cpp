/*
 * Gives libheif an HEVC decoder that runs libde265 and turns its warnings about the stream into
 * decode errors. libheif creates a decoder, pushes length-prefixed NAL units, which are only
 * gathered, and then asks for the image; the whole decode happens at that point, in a fresh
 * libde265 context, and the picture is copied into a heif_image. A Session adds a poll before each
 * picture and a store of repeated pictures. Plugin calls carry no session argument, so the
 * thread-local currentSession links the two.
 */
#include "Platform/imageio/CheckedHEVCDecoder.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/HeifLibrary.h"

namespace veltrane::platform {

namespace {

const HeifLibrary& heif() { return HeifLibrary::loaded(); }

// libheif's own libde265 plugin answers 100; the largest answer wins.
constexpr int priority = 200;

// Messages must outlive the call: libheif keeps the pointer.
constexpr const char* damagedStream = "The HEVC stream is damaged";

heif_error success() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error failure(const char* message)
{
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, message};
}

// Warnings about how libde265 runs, not about the stream.
bool describesTheStream(de265_error warning)
{
    return warning != DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING &&
           warning != DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM &&
           warning != DE265_WARNING_CANNOT_APPLY_SAO_OUT_OF_MEMORY;
}

struct DecoderFree {
    void operator()(de265_decoder_context* context) const noexcept { heif().de265_free_decoder(context); }
};

// What libheif pushes: the parameter sets and the picture's slices, each NAL unit
// after its four-byte length.
struct PushedStream {
    std::vector<std::uint8_t> bytes;
};

// The first of the stream's warnings that is about the stream, or DE265_OK.
de265_error firstStreamWarning(de265_decoder_context* context)
{
    // Reading a warning also takes it off libde265's queue, so the loop runs on after the first
    // match to leave the queue empty for the next decode step.
    de265_error found = DE265_OK;
    for (de265_error warning = heif().de265_get_warning(context); warning != DE265_OK;
         warning = heif().de265_get_warning(context))
        if (found == DE265_OK && describesTheStream(warning))
            found = warning;
    return found;
}

using OwnedImage = std::unique_ptr<heif_image, decltype(&::heif_image_release)>;

// How a decoded picture is laid out, so that a copy of it can be made.
struct PlaneShape {
    heif_channel channel;
    int width;
    int height;
    // Bits per sample; above 8, a sample takes two bytes in memory.
    int bits;
};

struct PictureShape {
    int width = 0;
    int height = 0;
    heif_colorspace space = heif_colorspace_YCbCr;
    heif_chroma chroma = heif_chroma_420;
    std::vector<PlaneShape> planes;
};

// A new picture of the shape, each plane's rows copied from rowOf(plane, y).
template <typename RowOf> heif_error makePicture(const PictureShape& shape, RowOf rowOf, heif_image** out)
{
    // The caller's pointer is set only at the very end. Until then owned holds the image, so each
    // early return frees it.
    heif_image* image = nullptr;
    heif_error created = heif().heif_image_create(shape.width, shape.height, shape.space, shape.chroma, &image);
    if (created.code != heif_error_Ok)
        return created;
    OwnedImage owned(image, heif().heif_image_release);
    for (std::size_t plane = 0; plane < shape.planes.size(); ++plane) {
        const PlaneShape& p = shape.planes[plane];
        heif_error added = heif().heif_image_add_plane(image, p.channel, p.width, p.height, p.bits);
        if (added.code != heif_error_Ok)
            return added;
        int targetStride = 0;
        std::uint8_t* target = heif().heif_image_get_plane(image, p.channel, &targetStride);
        // Only samples are copied, not row padding, because the two strides may differ: 100
        // samples of 10 bits are 200 bytes a row.
        const std::size_t rowBytes = static_cast<std::size_t>(p.width) * (p.bits > 8 ? 2 : 1);
        if (!target || static_cast<std::size_t>(targetStride) < rowBytes)
            return failure(damagedStream);
        for (int y = 0; y < p.height; ++y) {
            const std::uint8_t* from = rowOf(plane, y);
            if (!from)
                return failure(damagedStream);
            std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetStride, from, rowBytes);
        }
    }
    *out = owned.release();
    return success();
}

// A picture decoded in a session, and how to copy it.
struct DecodedPicture {
    // Empty and without a deleter at first; decodeImage puts in one that carries
    // heif_image_release before a picture is stored here.
    OwnedImage image{nullptr, nullptr};
    PictureShape shape;
};

} // namespace

struct checkedHEVCDecoder::Session::State {
    std::function<void()> poll;
    decoding::DeferredException deferred;
    // Pictures decoded in the session by their coded bytes, while they fit in
    // the room left; past it, pictures are decoded each time.
    std::unordered_map<std::string, DecodedPicture> decoded;
    // The hashes of the coded bytes decoded so far.
    std::unordered_set<std::size_t> seen;
    // 32 MiB, or 33,554,432 bytes, shared by the kept pictures and their keys. It only shrinks, as
    // nothing is evicted: at 393,216 bytes for an 8-bit 4:2:0 tile of 512 × 512, at most 85 tiles
    // fit.
    std::int64_t room = 32 << 20;
};

namespace {

// Per thread, so a session reaches only decodes run on the thread that made it; on another thread
// this is null and decodeImage works without poll or store.
thread_local checkedHEVCDecoder::Session::State* currentSession = nullptr;

// Messages must outlive the call: libheif keeps the pointer.
constexpr const char* stoppedByPoll = "The decode was stopped";

// Sample bytes without row padding. An 8-bit 4:2:0 picture of 512 × 512 gives 262,144 + 2 × 65,536
// = 393,216.
std::int64_t bytesOf(const PictureShape& shape)
{
    std::int64_t bytes = 0;
    for (const PlaneShape& plane : shape.planes)
        bytes += std::int64_t{plane.width} * plane.height * (plane.bits > 8 ? 2 : 1);
    return bytes;
}

// The planes belong to the libde265 context, which decodeCoded frees on return, so the picture has
// to be copied out before then. The shape is filled in on the way and later serves copyDecoded.
heif_error copyPicture(const de265_image* picture, heif_image** out, PictureShape& shape)
{
    const de265_chroma chroma = heif().de265_get_chroma_format(picture);
    heif_chroma heifChroma = heif_chroma_monochrome;
    switch (chroma) {
    case de265_chroma_mono:
        heifChroma = heif_chroma_monochrome;
        break;
    case de265_chroma_420:
        heifChroma = heif_chroma_420;
        break;
    case de265_chroma_422:
        heifChroma = heif_chroma_422;
        break;
    case de265_chroma_444:
        heifChroma = heif_chroma_444;
        break;
    default:
        return failure("The HEVC stream has an unknown chroma format");
    }
    const bool mono = chroma == de265_chroma_mono;
    shape.width = heif().de265_get_image_width(picture, 0);
    shape.height = heif().de265_get_image_height(picture, 0);
    shape.space = mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
    shape.chroma = heifChroma;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    std::vector<std::pair<const std::uint8_t*, int>> sources; // each plane's first row and stride
    // Each plane is asked for its own size and depth: chroma planes can be smaller than luma, and
    // HEVC allows the two different bit depths.
    for (int plane = 0; plane < (mono ? 1 : 3); ++plane) {
        const int width = heif().de265_get_image_width(picture, plane);
        const int height = heif().de265_get_image_height(picture, plane);
        const int bits = heif().de265_get_bits_per_pixel(picture, plane);
        if (width < 1 || height < 1 || bits < 1 || bits > 16)
            return failure(damagedStream);
        int stride = 0;
        const std::uint8_t* source = heif().de265_get_image_plane(picture, plane, &stride);
        // With a stride shorter than a row, the copy would run into the next row or past the
        // plane's end.
        if (!source || static_cast<std::size_t>(stride) < static_cast<std::size_t>(width) * (bits > 8 ? 2 : 1))
            return failure(damagedStream);
        shape.planes.push_back({channels[plane], width, height, bits});
        sources.emplace_back(source, stride);
    }
    return makePicture(
        shape,
        [&](std::size_t plane, int y) {
            return sources[plane].first + static_cast<std::ptrdiff_t>(y) * sources[plane].second;
        },
        out);
}

// A copy of a picture decoded earlier in the session.
heif_error copyDecoded(const DecodedPicture& decoded, heif_image** out)
{
    // The stored picture stays with the session; libheif gets a copy of its own to keep and
    // release.
    return makePicture(
        decoded.shape,
        [&](std::size_t plane, int y) -> const std::uint8_t* {
            int stride = 0;
            const std::uint8_t* first =
                heif().heif_image_get_plane_readonly(decoded.image.get(), decoded.shape.planes[plane].channel, &stride);
            return first ? first + static_cast<std::ptrdiff_t>(y) * stride : nullptr;
        },
        out);
}

const char* pluginName() { return "libde265 HEVC decoder, its warnings refused"; }

// Zero tells libheif that the format is not handled.
int supportsFormat(heif_compression_format format) { return format == heif_compression_HEVC ? priority : 0; }

heif_error newDecoder(void** decoder)
{
    // An exception must not pass into libheif's C interface, so a failed allocation becomes an
    // error code. The object lives until libheif hands it back to freeDecoder.
    auto* stream = new (std::nothrow) PushedStream;
    if (!stream)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    *decoder = stream;
    return success();
}

void freeDecoder(void* decoder) { delete static_cast<PushedStream*>(decoder); }

// Only appends. Units are split and checked in decodeCoded, so a push may end in the middle of
// one.
heif_error pushData(void* decoder, const void* data, size_t size)
{
    auto* stream = static_cast<PushedStream*>(decoder);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    try {
        stream->bytes.insert(stream->bytes.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    }
    return success();
}

heif_error decodeCoded(const std::vector<std::uint8_t>& bytes, OwnedImage& picture, PictureShape& shape);

// Without a session the stream is simply decoded. In one, the order is poll, lookup, decode, then
// perhaps keep. Of three identical tiles, the first is decoded and handed over, the second is
// decoded, kept and copied, and the third is only copied.
heif_error decodeImage(void* decoder, heif_image** out)
{
    *out = nullptr;
    const std::vector<std::uint8_t>& bytes = static_cast<PushedStream*>(decoder)->bytes;
    checkedHEVCDecoder::Session::State* session = currentSession;
    if (!session) {
        // The deleter must be there while the pointer is still null, because decodeCoded fills it
        // with reset, which keeps the existing deleter.
        OwnedImage picture(nullptr, heif().heif_image_release);
        PictureShape shape;
        const heif_error error = decodeCoded(bytes, picture, shape);
        *out = picture.release();
        return error;
    }
    // A false answer becomes an ordinary libheif error here; rethrowIfPending later asks the same
    // deferred object for the exception.
    if (!session->deferred.run(session->poll))
        return failure(stoppedByPoll);
    try {
        const std::string_view coded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The key is the entire coded stream, so a hit is an exact match. A hash collision in seen
        // can at worst keep a picture one sighting early, never return the wrong one.
        if (const auto found = session->decoded.find(std::string(coded)); found != session->decoded.end())
            return copyDecoded(found->second, out);
        DecodedPicture decoded;
        decoded.image = OwnedImage(nullptr, heif().heif_image_release);
        const heif_error error = decodeCoded(bytes, decoded.image, decoded.shape);
        if (error.code != heif_error_Ok)
            return error;
        // A picture is kept from the second time its bytes are seen: one seen
        // once (a single image, a grid of different tiles) costs no copy.
        const bool seenBefore = !session->seen.insert(std::hash<std::string_view>{}(coded)).second;
        // The coded bytes count too, since the map holds its own copy of them as the key.
        const std::int64_t size = bytesOf(decoded.shape) + static_cast<std::int64_t>(coded.size());
        // On a first sighting, or when room is short, libheif receives the decoded image itself
        // and no copy is made.
        if (!seenBefore || size > session->room) {
            *out = decoded.image.release();
            return success();
        }
        session->room -= size;
        // The picture has been moved into the map, so from here on it is reached through kept.
        const auto kept = session->decoded.emplace(std::string(coded), std::move(decoded)).first;
        return copyDecoded(kept->second, out);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    }
}

// Decodes the pushed NAL units into one picture.
heif_error decodeCoded(const std::vector<std::uint8_t>& bytes, OwnedImage& picture, PictureShape& shape)
{
    // A new context for each picture, so that no parameter set, reference picture or warning
    // carries over from another stream.
    std::unique_ptr<de265_decoder_context, DecoderFree> context(heif().de265_new_decoder());
    if (!context)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    // Every byte pushed must belong to a whole NAL unit.
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return failure(damagedStream);
        // The length is big-endian: 00 00 01 2C means 300 bytes.
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                     (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += 4;
        // An HEVC NAL unit header alone takes two bytes. Comparing with the bytes left, instead of
        // adding length to the position, cannot overflow.
        if (length < 2 || length > bytes.size() - at)
            return failure(damagedStream);
        if (!heif().de265_isOK(
                heif().de265_push_NAL(context.get(), bytes.data() + at, static_cast<int>(length), 0, nullptr)))
            return failure(damagedStream);
        at += length;
    }
    // Tells libde265 that no more input will come, so it gives out the last picture instead of
    // waiting.
    if (!heif().de265_isOK(heif().de265_flush_data(context.get())))
        return failure(damagedStream);

    int pictures = 0;
    int more = 1;
    while (more) {
        const de265_error decoded = heif().de265_decode(context.get(), &more);
        if (decoded == DE265_ERROR_WAITING_FOR_INPUT_DATA)
            break; // everything was pushed and flushed: nothing is left to decode
        if (!heif().de265_isOK(decoded))
            return failure(heif().de265_get_error_text(decoded));
        // Checked before the step's pictures are taken, so a picture from a step that raised such
        // a warning is not copied.
        if (const de265_error warning = firstStreamWarning(context.get()); warning != DE265_OK)
            return failure(heif().de265_get_error_text(warning));
        while (const de265_image* next = heif().de265_get_next_picture(context.get())) {
            // Later pictures are only counted, which is enough for the check after the loop to
            // refuse the stream.
            if (++pictures == 1) {
                heif_image* copied = nullptr;
                const heif_error error = copyPicture(next, &copied, shape);
                if (error.code != heif_error_Ok)
                    return error;
                picture.reset(copied);
            }
        }
    }
    // Leaving the loop by its break skips the check inside it, so warnings raised by that last
    // call are picked up here.
    if (const de265_error warning = firstStreamWarning(context.get()); warning != DE265_OK)
        return failure(heif().de265_get_error_text(warning));
    // One item is one picture: none, or more than one, is not the picture asked for.
    if (pictures != 1)
        return failure(damagedStream);
    return success();
}

// Has no effect: warnings about the stream are refused whatever strictness libheif asks for.
void setStrictDecoding(void*, int) { }

// Entries follow the order of libheif's struct, starting with its interface version. The two nulls
// are the set-up and tear-down hooks, which are not needed. It has static lifetime because libheif
// keeps the pointer after registration.
const heif_decoder_plugin checkedPlugin{
    3,           pluginName, nullptr,     nullptr,           supportsFormat,     newDecoder,
    freeDecoder, pushData,   decodeImage, setStrictDecoding, "veltrane-libde265"};

} // namespace

const heif_decoder_plugin& checkedHEVCDecoder::plugin() { return checkedPlugin; }

void checkedHEVCDecoder::registerWithLibheif() { (void)heif().heif_register_decoder_plugin(&checkedPlugin); }

// Sessions can nest: the one in force is remembered and the new one takes its place, with its own
// poll, store and room.
checkedHEVCDecoder::Session::Session(std::function<void()> poll) : state_(std::make_unique<State>())
{
    state_->poll = std::move(poll);
    outerState_ = currentSession;
    currentSession = state_.get();
}

// Must run on the thread that made the session, innermost session first; otherwise currentSession
// could be left pointing at a freed State.
checkedHEVCDecoder::Session::~Session() { currentSession = outerState_; }

// Meant for after libheif has returned, outside its C frames; libheif's own error says only that
// the decode was stopped.
void checkedHEVCDecoder::Session::rethrowIfPending() const { state_->deferred.rethrowIfPending(); }

} // namespace veltrane::platform
