/*
 * Recognises HEIF containers by their brands and, through libheif, reads their headers and decodes
 * their primary image to interleaved RGB or RGBA. Inspecting, describing and decoding all go
 * through openContext, which sets the library up first; describe and decode share open, so the
 * layout that is announced is the one decode fills. Two small box parsers stand beside the
 * library: one works on spans and finds the primary item's orientation and grid tiles, the other
 * works on file offsets and lets extract pick the parts of a file its headers need. The input
 * bytes are read in place, so they must stay alive for as long as a context over them does. The
 * row returned by format hands these functions to callers.
 */
#include "Platform/imageio/HeifSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/CheckedHEVCDecoder.h"
#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/HeifLibrary.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"

namespace veltrane::platform {

using headerReading::be32;
using headerReading::FormatFindings;
using headerReading::MetadataBlocks;
using headerReading::startsWith;
using Json = nlohmann::json;

namespace {

// Library functions are called through this table rather than by name, the deleters below
// included.
const HeifLibrary& heif() { return HeifLibrary::loaded(); }

// The deleters here hold no state and run only for non-null pointers, because unique_ptr skips the
// call otherwise. Each pairs one kind of libheif object with its own release function.
struct ContextDeleter {
    void operator()(heif_context* c) const noexcept { heif().heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const noexcept { heif().heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const noexcept { heif().heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const noexcept { heif().heif_decoding_options_free(o); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* n) const noexcept { heif().heif_nclx_color_profile_free(n); }
};

// Registers libheif's codecs and plugins, once for the process.
void initialiseLibrary()
{
    // A failure leaves the codecs libheif was built with, so it is not fatal.
    static const bool initialised = [] {
        // Runs inside the initialiser of a static local, so simultaneous first callers wait for
        // one of them to finish and later calls do nothing. The checked decoder is registered
        // after the library itself is initialised.
        heif().heif_init(nullptr);
        checkedHEVCDecoder::registerWithLibheif();
        return true;
    }();
    (void)initialised;
}

// The one way a HEIF file is opened, for its headers and for decoding alike: the
// library set up, then a context over the bytes, read in place (they must outlive
// it). context is null when it cannot be created; read is the library's verdict
// on the container otherwise.
struct OpenedContext {
    // Null means the allocation failed, and read then keeps its zeroed value, so test this before
    // looking at read.
    std::unique_ptr<heif_context, ContextDeleter> context;
    heif_error read{};
};

OpenedContext openContext(std::span<const std::uint8_t> bytes)
{
    // Must come before the context is used, as decoding relies on the registered codecs.
    initialiseLibrary();
    OpenedContext opened;
    opened.context.reset(heif().heif_context_alloc());
    // Nothing is copied here: the context keeps referring to the caller's bytes for later calls,
    // decoding included. The error is returned rather than thrown, because inspect reports a bad
    // container as zero images while open throws.
    if (opened.context)
        opened.read = heif().heif_context_read_from_memory_without_copy(opened.context.get(), bytes.data(),
                                                                        bytes.size(), nullptr);
    return opened;
}

bool isHEVCBrand(std::string_view brand)
{
    // Exact four-character matches, so case matters.
    return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
           brand == "hevx";
}

// --- The primary item's rotation and mirror, read from the item properties. ---
// libheif applies them but does not say which it applied; the orientation is
// reported so that callers never apply an EXIF orientation on top.

struct Reader {
    // A big-endian cursor over a view it does not own. It keeps at no greater than bytes.size().
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    // Relies on at not being past the end: the subtraction is unsigned and would otherwise wrap to
    // a huge number. Comparing with what remains, instead of adding n to at, avoids overflow for
    // large n.
    bool has(std::size_t n) const { return n <= bytes.size() - at; }
    // Reads width bytes, most significant first, and moves past them. It checks no bounds, so call
    // has beforehand; width may be at most 8. The bytes 01 02 give 258.
    std::uint64_t big(int width)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | bytes[at++];
        return v;
    }
};

// One parsed box. The body is a view into the parsed bytes without the box header, so a Box is
// valid only as long as those bytes are.
struct Box {
    std::array<char, 4> type{};
    std::span<const std::uint8_t> body;
};

// The boxes directly inside a span; stops at the first malformed header.
std::vector<Box> children(std::span<const std::uint8_t> bytes)
{
    std::vector<Box> boxes;
    Reader r{bytes};
    // Eight bytes are the smallest header, a 4-byte size and a 4-byte type. Fewer left over end
    // the walk, and the boxes found so far are kept.
    while (r.has(8)) {
        const std::size_t start = r.at;
        std::uint64_t size = r.big(4);
        Box box;
        std::memcpy(box.type.data(), bytes.data() + r.at, 4);
        r.at += 4;
        // A size of 1 says that the real size follows the type as 8 bytes, which makes the header
        // 16 bytes long.
        if (size == 1) {
            if (!r.has(8))
                break;
            size = r.big(8);
        } else if (size == 0) {
            // A size of 0 means the box runs to the end of the enclosing span.
            size = bytes.size() - start;
        }
        const std::size_t header = r.at - start;
        // The size counts its own header. Refusing anything smaller keeps the subtraction below
        // from wrapping and makes each round advance by at least 8 bytes, so the loop ends;
        // refusing anything larger keeps the body inside the span.
        if (size < header || size > bytes.size() - start)
            break;
        box.body = bytes.subspan(r.at, static_cast<std::size_t>(size) - header);
        boxes.push_back(box);
        r.at = start + static_cast<std::size_t>(size);
    }
    return boxes;
}

// Returns the first box of that type, or null. The pointer goes into the vector passed in, so the
// vector must outlive it, which is why callers keep each list in a named variable. The array
// parameter accepts only four-character literals with their terminator.
const Box* find(const std::vector<Box>& boxes, const char (&type)[5])
{
    for (const Box& box : boxes)
        if (std::memcmp(box.type.data(), type, 4) == 0)
            return &box;
    return nullptr;
}

// 2 × 2 integer matrices on (x right, y down) coordinates.
using Matrix = std::array<int, 4>;

// Row-major product a × b, with vectors as columns: the result applies b first and then a. The
// order matters, since a rotation and a mirror do not generally commute.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}

// The display transform of each EXIF orientation, 1 to 8.
constexpr std::array<Matrix, 8> orientationMatrices{{
    {1, 0, 0, 1},   // 1
    {-1, 0, 0, 1},  // 2 flip horizontally
    {-1, 0, 0, -1}, // 3 rotate 180°
    {1, 0, 0, -1},  // 4 flip vertically
    {0, 1, 1, 0},   // 5 transpose
    {0, -1, 1, 0},  // 6 rotate 90° clockwise
    {0, -1, -1, 0}, // 7 transverse
    {0, 1, -1, 0},  // 8 rotate 270° clockwise
}};

// Walks meta to pitm for the primary item's id, then iprp to ipco for the property list and to
// ipma for which properties belong to which item. The rotations and mirrors of the primary item
// are multiplied together in association order, and the product is looked up among the eight EXIF
// transforms. A missing or truncated box gives 1, the upright orientation.
int primaryItemOrientation(std::span<const std::uint8_t> bytes)
{
    const auto top = children(bytes);
    const Box* meta = find(top, "meta");
    if (!meta || meta->body.size() < 4)
        return 1;
    // Four bytes of version and flags come before the child boxes, which is why the body had to
    // hold at least 4.
    const auto inMeta = children(meta->body.subspan(4)); // a full box
    const Box* pitm = find(inMeta, "pitm");
    const Box* iprp = find(inMeta, "iprp");
    if (!pitm || !iprp || pitm->body.size() < 6)
        return 1;
    Reader p{pitm->body};
    const int pitmVersion = static_cast<int>(p.big(1));
    // Skips the three flag bytes. Version 0 stores a 2-byte id, which the minimum body of 6
    // already covers; other versions store 4 bytes and need the further check.
    p.at = 4;
    if (pitmVersion != 0 && !p.has(4))
        return 1;
    const std::uint64_t primary = p.big(pitmVersion == 0 ? 2 : 4);

    const auto inIprp = children(iprp->body);
    const Box* ipco = find(inIprp, "ipco");
    if (!ipco)
        return 1;
    const auto properties = children(ipco->body);
    Matrix transform{1, 0, 0, 1};
    // There may be several ipma boxes, so they are all visited and add to the same transform.
    for (const Box& ipma : inIprp) {
        if (std::memcmp(ipma.type.data(), "ipma", 4) != 0)
            continue;
        Reader r{ipma.body};
        if (!r.has(8))
            continue;
        const int version = static_cast<int>(r.big(1));
        // The lowest flag bit selects 2-byte property indices instead of 1-byte ones.
        const bool wideIndex = (r.big(3) & 1) != 0;
        const std::uint64_t entries = r.big(4);
        for (std::uint64_t e = 0; e < entries; ++e) {
            // An entry starts with the item id, 2 or 4 bytes by version, and a 1-byte count, hence
            // 3 or 5. The check also bounds the loop when the stated number of entries is far
            // larger than the box.
            if (!r.has(version < 1 ? 3 : 5))
                return 1;
            const std::uint64_t item = r.big(version < 1 ? 2 : 4);
            const std::uint64_t associations = r.big(1);
            for (std::uint64_t a = 0; a < associations; ++a) {
                if (!r.has(wideIndex ? 2 : 1))
                    return 1;
                // The top bit of the field is a flag and not part of the index, so it is masked
                // off: 0x83 in the narrow form is property 3. The index is read for other items
                // too, because the cursor has to pass over their associations.
                const std::uint64_t index = r.big(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
                if (item != primary || index == 0 || index > properties.size())
                    continue;
                // Indices count from 1 in the order of the boxes in ipco; 0 means no property and
                // was skipped above. Other property types must stay in the list, or the numbering
                // would shift.
                const Box& property = properties[index - 1];
                if (property.body.empty())
                    continue;
                const int value = property.body[0];
                // Each new step is multiplied on the left, so it acts after those already
                // gathered. An irot of 1 gives {0, 1, -1, 0}, orientation 8; an imir with axis 1
                // after it gives {0, -1, -1, 0}, orientation 7. An irot of 3 alone is three such
                // turns and ends at orientation 6.
                if (std::memcmp(property.type.data(), "irot", 4) == 0) {
                    // Quarter turns anticlockwise.
                    for (int turn = 0; turn < (value & 3); ++turn)
                        transform = multiply(orientationMatrices[7], transform);
                } else if (std::memcmp(property.type.data(), "imir", 4) == 0) {
                    // As this libheif applies it: axis 0 turns the image upside down,
                    // axis 1 exchanges left and right.
                    transform = multiply(orientationMatrices[(value & 1) == 0 ? 3 : 1], transform);
                }
            }
        }
    }
    // Products of these matrices are again among the eight, so a transform built above matches one
    // entry. The position in the table plus one is the EXIF number.
    for (std::size_t i = 0; i < orientationMatrices.size(); ++i)
        if (orientationMatrices[i] == transform)
            return static_cast<int>(i) + 1;
    return 1;
}

// How many cells the primary item's grid has, and how many different tiles
// fill them (both 0 for a picture that is not a grid).
struct GridCells {
    std::uint64_t cells = 0;
    // Equal to cells when each cell has a tile of its own, smaller when some tile is used again.
    std::uint64_t tiles = 0;
};

// Finds the primary item's id as primaryItemOrientation does, then the dimg reference in iref that
// starts from that item and lists its tiles. Anything missing or too short gives zeros, which
// leaves the library's threading as it is in decode.
GridCells primaryGridCells(std::span<const std::uint8_t> bytes)
{
    GridCells grid;
    const auto top = children(bytes);
    const Box* meta = find(top, "meta");
    if (!meta || meta->body.size() < 4)
        return grid;
    const auto inMeta = children(meta->body.subspan(4)); // a full box
    const Box* pitm = find(inMeta, "pitm");
    const Box* iref = find(inMeta, "iref");
    if (!pitm || !iref || pitm->body.size() < 6 || iref->body.size() < 4)
        return grid;
    Reader p{pitm->body};
    const int pitmVersion = static_cast<int>(p.big(1));
    p.at = 4;
    if (pitmVersion != 0 && !p.has(4))
        return grid;
    const std::uint64_t primary = p.big(pitmVersion == 0 ? 2 : 4);
    // The version of iref sets the width of all item ids inside it: 2 bytes for version 0,
    // otherwise 4.
    const int idBytes = iref->body[0] == 0 ? 2 : 4;
    for (const Box& reference : children(iref->body.subspan(4))) {
        if (std::memcmp(reference.type.data(), "dimg", 4) != 0)
            continue;
        Reader r{reference.body};
        // The size check covers the id and the 2-byte count together and must come first, since
        // big does not check. Reading the id leaves the cursor at the count.
        if (!r.has(static_cast<std::size_t>(idBytes) + 2) || r.big(idBytes) != primary)
            continue;
        const std::uint64_t count = r.big(2);
        std::vector<std::uint64_t> tiles;
        // Stops at the end of the box even when the count promises more, so cells is the number of
        // ids actually present.
        for (std::uint64_t i = 0; i < count && r.has(static_cast<std::size_t>(idBytes)); ++i)
            tiles.push_back(r.big(idBytes));
        // Sorting brings equal ids together, which std::unique needs to drop the repeats. Ids 7,
        // 5, 5 give 3 cells and 2 tiles.
        std::sort(tiles.begin(), tiles.end());
        grid.cells = tiles.size();
        grid.tiles = static_cast<std::uint64_t>(std::unique(tiles.begin(), tiles.end()) - tiles.begin());
        break;
    }
    return grid;
}

// Grids of up to this many cells, each a tile of its own (a camera's), are
// decoded by libheif's threads, a few tiles at once.
constexpr std::uint64_t cellsDecodedInParallel = 256;

// --- Decoding ---

struct Opened {
    // Declared before the handle so that it is destroyed after it.
    std::unique_ptr<heif_context, ContextDeleter> context;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle;
    platformDecoder::FrameDescription description;
    int lumaBits = 8;
};

// Turns a libheif error into the exception that callers expect, and returns quietly on success.
// Memory shortage and unsupported features are kept apart from corruption, and data that ends too
// early is kept apart from data that is wrong. The library's message may be null, so it is
// replaced by empty text before being appended.
void check(const heif_error& error, const char* what)
{
    if (error.code == heif_error_Ok)
        return;
    if (error.code == heif_error_Memory_allocation_error)
        throw PlatformError(PlatformError::Kind::outOfMemory, what);
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        decoding::throwUnsupported(std::string(what) + ": " + (error.message ? error.message : ""));
    decoding::throwCorrupt(std::string(what) + ": " + (error.message ? error.message : ""),
                           error.subcode == heif_suberror_End_of_data ? ImageStatus::unexpectedEOF
                                                                      : ImageStatus::invalidData);
}

// Opens the container, takes the primary image and builds the description of the pixels decode
// will produce, without decoding any. It throws on failure, unlike inspect. The bytes must outlive
// the result, whose context still reads from them.
Opened open(std::span<const std::uint8_t> bytes)
{
    Opened opened;
    OpenedContext container = openContext(bytes);
    if (!container.context)
        throw PlatformError(PlatformError::Kind::outOfMemory, "HEIF decoder could not be created.");
    check(container.read, "HEIF container is corrupt");
    opened.context = std::move(container.context);
    heif_image_handle* handle = nullptr;
    check(heif().heif_context_get_primary_image_handle(opened.context.get(), &handle), "HEIF has no primary image");
    // Ownership is taken at once, so the throws below release the handle. The raw pointer stays
    // usable because opened holds it.
    opened.handle.reset(handle);

    const bool alpha = heif().heif_image_handle_has_alpha_channel(handle) != 0;
    const bool premultiplied = alpha && heif().heif_image_handle_is_premultiplied_alpha(handle) != 0;
    opened.lumaBits = heif().heif_image_handle_get_luma_bits_per_pixel(handle);
    // Also turns away a negative depth, which the library gives when it cannot tell.
    if (opened.lumaBits < 1 || opened.lumaBits > 16)
        decoding::throwUnsupported("HEIF bit depth is not one this decoder reads.");
    // Samples deeper than 8 bits are stored as 16, so a 10-bit image is described as 16 bits per
    // component. decode picks its output format from this and stretches the samples to match.
    const int bits = opened.lumaBits > 8 ? 16 : 8;
    auto& description = opened.description;
    description.layout = decoding::tightLayout(
        heif().heif_image_handle_get_width(handle), heif().heif_image_handle_get_height(handle), alpha ? 4 : 3, bits,
        !alpha ? AlphaInfo::none : (premultiplied ? AlphaInfo::premultipliedLast : AlphaInfo::last));
    // Only reported, for the library already turns the pixels and the width and height above are
    // those after turning.
    description.appliedOrientation = primaryItemOrientation(bytes);

    std::vector<std::uint8_t> icc(heif().heif_image_handle_get_raw_color_profile_size(handle));
    // A profile that cannot be read is treated as absent, and the image is still opened.
    if (!icc.empty() && heif().heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        icc.clear();
    auto space = decoding::colourSpaceFor(icc, 3);
    heif_color_profile_nclx* nclx = nullptr;
    if (heif().heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        // The profile structure is allocated by the library for the caller, so it is owned here
        // before anything else can throw.
        std::unique_ptr<heif_color_profile_nclx, NclxDeleter> owner(nclx);
        const CICP points{static_cast<std::uint8_t>(nclx->color_primaries),
                          static_cast<std::uint8_t>(nclx->transfer_characteristics),
                          static_cast<std::uint8_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        // With both a profile and nclx, the profile describes the colours and nclx
        // adds its transfer facts.
        space = decoding::colourSpaceWithCodePoints(points, icc.empty() ? nullptr : ColourSpace::fromICCData(icc), 3);
    }
    description.colourSpace = std::move(space);
    return opened;
}

} // namespace

std::optional<std::string> heifSource::typeIdentifierOf(std::span<const std::uint8_t> data)
{
    // Twelve bytes hold the box size, the ftyp type and the major brand, so brands is never empty
    // below.
    if (data.size() < 12 || !startsWith(data, "ftyp", 4))
        return std::nullopt;
    // The stated box size is limited to the bytes at hand, because callers may pass only the start
    // of a stream.
    const std::size_t boxEnd = std::min<std::size_t>(be32(data.data()), data.size());
    std::vector<std::string_view> brands;
    brands.emplace_back(reinterpret_cast<const char*>(data.data() + 8), 4);
    // Bytes 12 to 15 are the minor version and not a brand, so the compatible brands start at 16.
    // A box of 24 bytes has two, at 16 and 20.
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(data.data() + at), 4);
    if (isHEVCBrand(brands.front()))
        return typeIdentifier::heic;
    if (brands.front() == "avif" || brands.front() == "avis")
        return typeIdentifier::avif;
    // mif1 and msf1 name the container structure without the codec, so only for them do the
    // compatible brands decide. HEVC is looked for before AV1 and wins when both are listed; with
    // neither, the answer is plain HEIF.
    if (brands.front() != "mif1" && brands.front() != "msf1")
        return std::nullopt;
    if (std::any_of(brands.begin() + 1, brands.end(), isHEVCBrand))
        return typeIdentifier::heic;
    if (std::any_of(brands.begin() + 1, brands.end(), [](std::string_view b) { return b == "avif" || b == "avis"; }))
        return typeIdentifier::avif;
    return typeIdentifier::heif;
}

// Gathers what the headers say without decoding pixels and without throwing for a container
// libheif rejects. Each later stage is optional: a profile, metadata block or auxiliary image that
// cannot be read is left out and the rest is still reported.
FormatFindings heifSource::inspect(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    const OpenedContext opened = openContext(data);
    const std::unique_ptr<heif_context, ContextDeleter>& context = opened.context;
    if (!context || opened.read.code != heif_error_Ok) {
        // A count of zero tells the caller that the container could not be read.
        found.count = 0;
        return found;
    }
    found.count = heif().heif_context_get_number_of_top_level_images(context.get());
    heif_image_handle* rawHandle = nullptr;
    // The image count already found is kept even when there is no usable primary image.
    if (heif().heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return found;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    Json& p = found.properties;
    // The size after the stored rotation and mirroring, which the decoder applies.
    p[imageProperty::pixelWidth] = heif().heif_image_handle_get_width(handle.get());
    p[imageProperty::pixelHeight] = heif().heif_image_handle_get_height(handle.get());
    const int depth = heif().heif_image_handle_get_luma_bits_per_pixel(handle.get());
    // The library reports an unknown depth as a negative number, which is not passed on.
    if (depth > 0)
        p[imageProperty::depth] = depth;
    p[imageProperty::colourModel] = colourModelName::rgb;
    p[imageProperty::isIndexed] = false;
    p[imageProperty::hasAlpha] = heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // An embedded ICC profile is handed over as bytes. Code points carry no name of their own, so
    // one is looked up from the primaries and transfer function, and the property stays unset when
    // there is none.
    switch (heif().heif_image_handle_get_color_profile_type(handle.get())) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        std::vector<std::uint8_t> icc(heif().heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (!icc.empty() &&
            heif().heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            headerReading::stateProfile(p, icc);
        break;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif().heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
            const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> owner(nclx);
            if (auto name = headerReading::codePointProfileName(nclx->color_primaries, nclx->transfer_characteristics))
                p[imageProperty::profileName] = *name;
        }
        break;
    }
    default:
        break;
    }
    MetadataBlocks blocks;
    const int blockCount = heif().heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    // A negative count would become an enormous size in the cast, so it is raised to zero first.
    std::vector<heif_item_id> blockIds(static_cast<std::size_t>(std::max(blockCount, 0)));
    if (!blockIds.empty())
        heif().heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, blockIds.data(),
                                                                static_cast<int>(blockIds.size()));
    for (heif_item_id id : blockIds) {
        const std::string_view type = heif().heif_image_handle_get_metadata_type(handle.get(), id);
        const char* contentType = heif().heif_image_handle_get_metadata_content_type(handle.get(), id);
        std::vector<std::uint8_t> block(heif().heif_image_handle_get_metadata_size(handle.get(), id));
        if (block.empty() ||
            heif().heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok)
            continue;
        // An Exif item starts with the offset of the TIFF header after its own four bytes.
        if (type == "Exif" && block.size() > 4 && blocks.exif.empty()) {
            // The stored offset counts from the end of its own field, hence the added 4: a value
            // of 6 puts the TIFF header at byte 10. The sum is made in 64 bits so that it cannot
            // wrap, and an offset at or past the end leaves the Exif block empty, so a later Exif
            // item may still fill it.
            const std::uint64_t offset = 4 + std::uint64_t{be32(block.data())};
            if (offset < block.size())
                blocks.exif.assign(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end());
        } else if (type == "mime" && contentType && std::string_view(contentType) == "application/rdf+xml" &&
                   blocks.xmp.empty()) {
            blocks.xmp = metadataBudget::xmpText(block);
        }
    }
    found.metadata = std::move(blocks);

    // Alpha and depth planes are auxiliary images too; filtering them out leaves those that might
    // be a gain map.
    const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    const int auxiliaryCount = heif().heif_image_handle_get_number_of_auxiliary_images(handle.get(), filter);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(auxiliaryCount, 0)));
    if (!ids.empty())
        heif().heif_image_handle_get_list_of_auxiliary_image_IDs(handle.get(), filter, ids.data(),
                                                                 static_cast<int>(ids.size()));
    for (heif_item_id id : ids) {
        heif_image_handle* rawAuxiliary = nullptr;
        if (heif().heif_image_handle_get_auxiliary_image_handle(handle.get(), id, &rawAuxiliary).code != heif_error_Ok)
            continue;
        std::unique_ptr<heif_image_handle, HandleDeleter> auxiliary(rawAuxiliary);
        const char* type = nullptr;
        if (heif().heif_image_handle_get_auxiliary_type(auxiliary.get(), &type).code == heif_error_Ok && type) {
            // Matched as a part of the type string, so the text around it may differ.
            if (std::string_view(type).find("hdrgainmap") != std::string_view::npos)
                found.hdrGainMap = true;
            // The type string belongs to the library and is released only after the comparison,
            // still inside the branch where it was obtained.
            heif().heif_image_handle_free_auxiliary_types(auxiliary.get(), &type);
        }
    }
    return found;
}

platformDecoder::FrameDescription heifSource::describe(std::span<const std::uint8_t> bytes)
{
    // Uses the same open as decode, so size, alpha, depth and colour space agree with the decoded
    // image.
    return open(bytes).description;
}

// Opens the image, chooses an interleaved format that matches the described layout, decodes,
// verifies the result against that layout and copies it into tightly packed rows. poll may be
// empty; it is called before decoding, handed to the decoder session and called again during the
// copy, and an exception from it ends the call with everything released by its owner.
PlatformImage heifSource::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Opened opened = open(bytes);
    const auto& layout = opened.description.layout;
    const bool alpha = layout.bitmapInfo.hasAlpha();
    const bool wide = layout.bitsPerComponent == 16;
    const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif().heif_decoding_options_alloc());
    if (!options)
        throw PlatformError(PlatformError::Kind::outOfMemory, "HEIF decoder could not be created.");
    // Keeps the library's rotation and mirror on. The described size and orientation both assume
    // it, and a quarter turn left out would fail the size check below.
    options->ignore_transformations = 0;
    // The options structure grows with its version, and this field exists only from version 3 on,
    // so it must not be written to an older one.
    if (options->version >= 3)
        options->strict_decoding = 1;
    if (poll)
        poll();
    // A grid that names a tile more than once, or has more cells than a
    // camera's, is decoded here, tile after tile on this thread, rather than by
    // threads libheif starts: here the session hears the poll between tiles,
    // and decodes a tile the grid names many times once.
    const GridCells grid = primaryGridCells(bytes);
    // A grid of 48 cells with 48 tiles keeps the library's threads. One with 48 cells and 47 tiles
    // does not, nor does one with 300 cells, however many tiles it has.
    if (grid.cells > grid.tiles || grid.cells > cellsDecodedInParallel)
        heif().heif_context_set_max_decoding_threads(opened.context.get(), 0);
    heif_image* decoded = nullptr;
    heif_error status{};
    {
        // The session must be alive throughout the decode call, and the block ends it directly
        // afterwards. On failure it gets the first chance to throw, before check turns the status
        // into a general decoding error.
        const checkedHEVCDecoder::Session session(poll);
        status = heif().heif_decode_image(opened.handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
        if (status.code != heif_error_Ok)
            session.rethrowIfPending();
    }
    check(status, "HEIF image data is corrupt");
    std::unique_ptr<heif_image, ImageDeleter> image(decoded);
    // The copy below takes its row count and row length from the layout, so a smaller decoded
    // image would be read past its end.
    if (heif().heif_image_get_width(decoded, heif_channel_interleaved) != layout.width ||
        heif().heif_image_get_height(decoded, heif_channel_interleaved) != layout.height)
        decoding::throwCorrupt("HEIF image decodes to a size other than it declares.");
    int stride = 0;
    const std::uint8_t* plane = heif().heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The stride may be larger than a packed row, as rows can be padded, but a smaller one could
    // not supply rowBytes for each row.
    if (!plane || stride < layout.bytesPerRow)
        decoding::throwCorrupt("HEIF image data is missing.");
    // The number of bits in use per sample, which may be fewer than the 16 each one is stored in.
    const int range = heif().heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);

    auto pixels = decoding::allocatePixels(layout);

    const std::size_t rowBytes = static_cast<std::size_t>(layout.bytesPerRow);
    for (std::int64_t y = 0; y < layout.height; ++y) {
        if (y % decoding::rowsPerPoll == 0 && poll)
            poll();
        // The source advances by the library's stride and the target by the packed row length. The
        // products are 64-bit so that large images do not overflow an int.
        const std::uint8_t* from = plane + y * static_cast<std::int64_t>(stride);
        std::uint8_t* to = pixels->data() + y * layout.bytesPerRow;
        // Copied unchanged when the samples are 8-bit or already fill 16 bits. The lower limit
        // also keeps both shift counts below from becoming negative.
        if (!wide || range >= 16 || range < 9) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        // 10- and 12-bit samples scaled to the full 16-bit range, repeating the
        // top bits into the bottom so that the largest value becomes 65535.
        const std::size_t samples = rowBytes / 2;
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t v;
            // memcpy avoids assuming that the rows are aligned for 16-bit access.
            std::memcpy(&v, from + 2 * i, 2);
            // At 10 bits, 1023 gives 65472 | 63 = 65535, and 512 gives 32768 | 32 = 32800. At 12
            // bits, 4095 gives 65520 | 15 = 65535. Zero stays zero.
            const std::uint16_t scaled = static_cast<std::uint16_t>((v << (16 - range)) | (v >> (2 * range - 16)));
            std::memcpy(to + 2 * i, &scaled, 2);
        }
    }
    return PlatformImage(layout, opened.description.colourSpace, std::move(pixels));
}

namespace {

// A box of the ISO base media file format by where it lies: where its contents start and end.
struct LocatedBox {
    // The type is copied, and the two positions count from the start of the file, so unlike Box
    // this stays valid without the bytes.
    std::string type;
    std::uint64_t contents = 0;
    std::uint64_t end = 0;
};

// The box whose header is at `at` within [at, limit); none when it does not fit.
std::optional<LocatedBox> locatedBoxAt(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t limit)
{
    // Checked against both limits, since the enclosing box may reach beyond the bytes given. The
    // end computed below is held only to limit, so contents must be read through checks of their
    // own, as field does.
    if (at + 8 > limit || at + 8 > bytes.size())
        return std::nullopt;
    std::uint64_t size = headerReading::be32(bytes.data() + at);
    LocatedBox box{std::string(reinterpret_cast<const char*>(bytes.data()) + at + 4, 4), at + 8, 0};
    if (size == 1) {
        if (at + 16 > bytes.size())
            return std::nullopt;
        size = std::uint64_t{headerReading::be32(bytes.data() + at + 8)} << 32 |
               headerReading::be32(bytes.data() + at + 12);
        box.contents = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    // The size must cover at least its own header and stay within limit. A returned box therefore
    // ends at least 8 bytes after at, which is what lets callers step from box to box without
    // looping forever.
    if (size < box.contents - at || size > limit - at)
        return std::nullopt;
    box.end = at + size;
    return box;
}

// Reads an unsigned big-endian field of `size` bytes (0, 2, 4 or 8) and moves past it.
std::optional<std::uint64_t> field(std::span<const std::uint8_t> bytes, std::uint64_t& at, std::uint64_t end,
                                   unsigned size)
{
    // A field that does not fit leaves at unmoved and returns none. A size of 0 reads nothing and
    // yields 0, which placeItems uses for fields that the file leaves out.
    if (at + size > end || at + size > bytes.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | bytes[static_cast<std::size_t>(at + i)];
    at += size;
    return value;
}

// The item types whose data is coded image data, which no header reader looks into.
bool codedImageItem(std::string_view type)
{
    // Compared in full with the four-character type; a type not listed counts as not coded, so its
    // data gets placed.
    for (const std::string_view coded : {"hvc1", "hvt1", "av01", "avc1", "vvc1", "jpeg", "j2k1", "unci"})
        if (type == coded)
            return true;
    return false;
}

// The item types that the 'iinf' box within [at, end) states, by item.
std::map<std::uint64_t, std::string> itemTypes(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t end)
{
    std::map<std::uint64_t, std::string> types;
    const auto version = field(bytes, at, end, 1);
    // Passes over the flags and the entry count, which is 2 bytes in version 0 and otherwise 4.
    // The count is not used: the entries are walked as boxes until one does not fit.
    if (!version || !field(bytes, at, end, 3) || !field(bytes, at, end, *version == 0 ? 2 : 4))
        return types;
    while (const auto box = locatedBoxAt(bytes, at, end)) {
        std::uint64_t inside = box->contents;
        const auto entryVersion = field(bytes, inside, box->end, 1);
        // Entries state a four-character item type only from version 2 on. Older ones are passed
        // over and their items stay out of the map, which placeItems takes as a reason to place
        // them.
        if (box->type == "infe" && entryVersion && *entryVersion >= 2 && field(bytes, inside, box->end, 3)) {
            const auto item = field(bytes, inside, box->end, *entryVersion == 2 ? 2 : 4);
            // The 2 bytes between the id and the type are skipped. If an id occurs twice, the
            // later entry replaces the earlier one.
            if (item && field(bytes, inside, box->end, 2) && inside + 4 <= box->end)
                types[*item] = std::string(reinterpret_cast<const char*>(bytes.data()) + inside, 4);
        }
        at = box->end;
    }
    return types;
}

// Places the file extents of every item that is not coded image data, as the
// 'iloc' box within [at, end) locates them.
void placeItems(FileParts& parts, std::uint64_t at, std::uint64_t end,
                const std::map<std::uint64_t, std::string>& types)
{
    const auto bytes = parts.placed();
    const auto version = field(bytes, at, end, 1);
    // Reads version, flags and a 16-bit word of field widths in that order, and sizes is empty if
    // any of them is missing. Versions above 2 are not interpreted.
    const auto sizes = version && field(bytes, at, end, 3) ? field(bytes, at, end, 2) : std::nullopt;
    if (!sizes || *version > 2)
        return;
    // The word holds four widths of 4 bits each: 0x4480 means 4-byte offsets, 4-byte lengths and
    // 8-byte base offsets. The last one, for the extent index, counts only from version 1 on.
    const unsigned offsetSize = static_cast<unsigned>(*sizes >> 12 & 0xF);
    const unsigned lengthSize = static_cast<unsigned>(*sizes >> 8 & 0xF);
    const unsigned baseSize = static_cast<unsigned>(*sizes >> 4 & 0xF);
    const unsigned indexSize = *version >= 1 ? static_cast<unsigned>(*sizes & 0xF) : 0;
    // Four bits could state up to 15 bytes, more than a 64-bit value holds, so any other width
    // ends the reading.
    const auto validSize = [](unsigned size) { return size == 0 || size == 4 || size == 8; };
    if (!validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseSize) || !validSize(indexSize))
        return;
    const auto items = field(bytes, at, end, *version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; items && item < *items; ++item) {
        const auto id = field(bytes, at, end, *version < 2 ? 2 : 4);
        const auto method = *version >= 1 ? field(bytes, at, end, 2) : std::optional<std::uint64_t>(0);
        const auto reference = field(bytes, at, end, 2);
        const auto base = field(bytes, at, end, baseSize);
        const auto extents = field(bytes, at, end, 2);
        if (!id || !method || !reference || !base || !extents)
            return;
        const auto type = types.find(*id);
        // Construction method 0 means that the offsets count from the start of the file; other
        // methods are not placed. An item without a known type is placed, because leaving out
        // metadata would lose it.
        const bool wanted = (*method & 0xF) == 0 && (type == types.end() || !codedImageItem(type->second));
        // Extents of unwanted items are read as well, because the next item begins right after
        // them.
        for (std::uint64_t extent = 0; extent < *extents; ++extent) {
            const auto index = field(bytes, at, end, indexSize);
            const auto offset = field(bytes, at, end, offsetSize);
            const auto length = field(bytes, at, end, lengthSize);
            if (!index || !offset || !length)
                return;
            // An extent starts at base plus offset: 1000 and 24 place from byte 1024. The
            // comparison rejects a sum that would wrap past 64 bits.
            if (wanted && *length > 0 && *base <= UINT64_MAX - *offset)
                parts.place(*base + *offset, *length);
        }
    }
}

} // namespace

void heifSource::extract(FileParts& parts)
{
    // Every top-level box but the media data whole; then the items the boxes
    // locate that are not coded image data (EXIF, XMP, grids, overlays).
    std::uint64_t metaContents = 0;
    // Zero doubles as a mark that no meta box has been seen, so only the first one is used.
    std::uint64_t metaEnd = 0;
    for (std::uint64_t at = 0; at < parts.fileSize();) {
        // Sixteen bytes are the longest header the parser reads, with the 8-byte size form. They
        // must be placed before locatedBoxAt can look at them.
        parts.place(at, 16);
        const auto box = locatedBoxAt(parts.placed(), at, parts.fileSize());
        if (!box)
            break;
        // Media data can be nearly the whole file, and the items needed from it are placed one by
        // one later; free and skip are padding. The walk still steps over these boxes by their
        // end.
        if (box->type != "mdat" && box->type != "free" && box->type != "skip")
            parts.place(at, box->end - at);
        if (box->type == "meta" && metaEnd == 0) {
            metaContents = box->contents + 4; // after its version and flags
            metaEnd = box->end;
        }
        at = box->end;
    }
    std::map<std::uint64_t, std::string> types;
    std::optional<LocatedBox> locations;
    // Goes through the children of meta, which the first loop has placed whole. Without a meta box
    // the condition is false from the start.
    for (std::uint64_t at = metaContents; metaEnd != 0;) {
        const auto box = locatedBoxAt(parts.placed(), at, metaEnd);
        if (!box)
            break;
        if (box->type == "iinf")
            types = itemTypes(parts.placed(), box->contents, box->end);
        else if (box->type == "iloc")
            locations = box;
        at = box->end;
    }
    // Done after the walk because iinf and iloc may come in either order, and the types must be
    // known before choosing which items to place.
    if (locations)
        placeItems(parts, locations->contents, locations->end, types);
}

const SourceFormat& heifSource::format()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid. AVIF
    // is among the types recognised and inspected but not among those listed as decoded.
    // decoderOrients matches decode, which returns pixels already turned.
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::heic, typeIdentifier::heif, typeIdentifier::avif},
        .sniff = typeIdentifierOf,
        .inspect = inspect,
        .extract = extract,
        .describe = describe,
        .decode = decode,
        .decodedTypeIdentifiers = {typeIdentifier::heic, typeIdentifier::heif},
        .decoderOrients = true,
    };
    return row;
}

} // namespace veltrane::platform
