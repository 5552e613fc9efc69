/*
 * Maps formats to file-name extensions, reads a PNG's size from its header and walks a PNG's
 * chunks looking for damage. pngHeaderDimensions returns nullopt for bytes it cannot use, whereas
 * validatePNGStructure throws through fail(). Both start from the same signature test and turn raw
 * chunk types into text with fourCharacterText, so that even damaged types can be compared and
 * reported.
 */
#include "VeltraneEngine/sources/FormatIdentification.h"

#include <array>
#include <cstring>

#include "Platform/imageio/PngChunkWalker.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/SourceDamage.h"

namespace veltrane {

namespace {

constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool hasPNGSignature(std::span<const std::uint8_t> data)
{
    return data.size() >= pngSignature.size() &&
           std::memcmp(data.data(), pngSignature.data(), pngSignature.size()) == 0;
}

// Every fault of the structure is damage to the file's bytes.
[[noreturn]] void fail(std::string message, EngineError::Context context = {})
{
    throw sourceDamage::error(std::move(message), std::move(context));
}

} // namespace

namespace bytes {

std::string fourCharacterText(const std::uint8_t* p)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    std::size_t i = 0;
    while (i < 4) {
        const std::uint8_t lead = p[i];
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // A sequence must fit within the four bytes: a three-byte lead at index 2 would need 2 + 3
        // = 5, so it is replaced. Leads 0xC0 and 0xC1 could only begin overlong forms, and leads
        // above 0xF4 lie past U+10FFFF.
        bool valid = length != 0 && i + length <= 4 && lead != 0xC0 && lead != 0xC1 && lead <= 0xF4;
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (p[i + k] & 0xC0) == 0x80;
        if (valid && length == 3) {
            const std::uint8_t second = p[i + 1];
            // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one from 0xA0 up
            // encodes a surrogate.
            valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
        }
        if (valid && length == 4) {
            const std::uint8_t second = p[i + 1];
            // Likewise 0xF0 followed by less than 0x90 is overlong, and 0xF4 followed by 0x90 or
            // more passes U+10FFFF.
            valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
        }
        if (valid) {
            text.append(reinterpret_cast<const char*>(p + i), length);
            i += length;
        } else {
            text.append(replacement);
            // Only the bad byte is skipped, so the next one is tried as a fresh lead: 0x41 0xFF
            // 0x42 0x43 gives A, U+FFFD, B, C.
            ++i;
        }
    }
    return text;
}

} // namespace bytes

std::set<std::string> acceptedExtensions(std::optional<ImageFormat> format, std::string_view typeIdentifier)
{
    if (format) {
        switch (*format) {
        case ImageFormat::jpeg:
            return {"jpg", "jpeg", "jpe"};
        case ImageFormat::png:
            return {"png"};
        case ImageFormat::webp:
            return {"webp"};
        case ImageFormat::heic:
            return {"heic", "heif"};
        case ImageFormat::tiff:
            return {"tif", "tiff"};
        }
    }
    if (typeIdentifier == "com.compuserve.gif")
        return {"gif"};
    if (typeIdentifier == "com.microsoft.bmp")
        return {"bmp"};
    return {};
}

std::optional<PixelSize> pngHeaderDimensions(std::span<const std::uint8_t> data)
{
    // Signature 8, length 4, type 4, width 4 and height 4 make 24 bytes, which keeps every read
    // below in bounds.
    if (data.size() < 24 || !hasPNGSignature(data))
        return std::nullopt;
    if (bytes::bigEndian32(data.data() + 8) != 13 || bytes::fourCharacterText(data.data() + 12) != "IHDR")
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(bytes::bigEndian32(data.data() + 16));
    const auto height = static_cast<std::int32_t>(bytes::bigEndian32(data.data() + 20));
    // A stated side of 0x80000000 or more turns negative in the cast and is refused here along
    // with zero.
    if (width < 1 || height < 1)
        return std::nullopt;
    return PixelSize{width, height};
}

void validatePNGStructure(std::span<const std::uint8_t> data)
{
    if (!hasPNGSignature(data))
        fail("PNG signature is missing.");
    platform::PngChunkWalker walker(data);
    bool first = true;
    while (const auto chunk = walker.next()) {
        const std::string type = bytes::fourCharacterText(reinterpret_cast<const std::uint8_t*>(chunk->type.data()));
        // Tested before the chunk's place in the file, so a first chunk with a corrupted type is
        // reported as a checksum fault.
        if (!walker.crcMatches(*chunk))
            fail("PNG chunk checksum does not match its data.", {{"chunk", type}});
        if (first && type != "IHDR")
            fail("PNG does not begin with a header chunk.");
        if (type == "IEND")
            return;
        first = false;
    }
    // Reached only when the walk ended without meeting IEND; the walker's stop reason picks the
    // message.
    switch (walker.stop()) {
    case platform::PngChunkWalker::Stop::pastTheEnd:
        fail("PNG chunk extends past the end of the file.",
             {{"chunk", bytes::fourCharacterText(data.data() + walker.position() + 4)}});
    case platform::PngChunkWalker::Stop::cutHeader:
        fail("PNG ends inside a chunk header.");
    default:
        fail("PNG has no end chunk; the file is incomplete.");
    }
}

} // namespace veltrane
