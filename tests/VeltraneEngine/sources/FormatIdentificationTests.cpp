/*
 * Checks three ways of judging a file by its type and leading structure: which file extensions go
 * with a format or type identifier, which size a PNG header states, and which fault a damaged PNG
 * stream is refused with. The PNG inputs come from the shared chunk builders and are then cut or
 * altered at chosen offsets. Faults are compared as whole errors, so category, message and context
 * must all agree.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/sources/SourceDamage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/FormatIdentification.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// The error validatePNGStructure throws, or nothing when the stream passes.
std::optional<EngineError> structureFault(const std::string& bytes)
{
    // Anything other than an EngineError is left to escape and fails the test.
    try {
        validatePNGStructure(asSpan(bytes));
        return std::nullopt;
    } catch (const EngineError& error) {
        return error;
    }
}

// Every structure fault is damage to the file's bytes.
EngineError invalid(std::string message, EngineError::Context context = {})
{
    return sourceDamage::error(std::move(message), std::move(context));
}

} // namespace

TEST(AcceptedExtensions, ByFormatThenByTypeIdentifier)
{
    using Set = std::set<std::string>;
    struct Case {
        std::optional<ImageFormat> format;
        const char* type;
        Set expected;
    };
    // Without a format just the type identifier decides, and it must match exactly: the upper-case
    // GIF identifier gives an empty set, and so does public.heif, which has no entry of its own.
    const std::vector<Case> cases = {
        {ImageFormat::jpeg, "public.jpeg", {"jpe", "jpeg", "jpg"}},
        {ImageFormat::png, "public.png", {"png"}},
        // The V1 formats never consult the type identifier.
        {ImageFormat::webp, "com.compuserve.gif", {"webp"}},
        {ImageFormat::heic, "public.heif", {"heic", "heif"}},
        {ImageFormat::tiff, "public.tiff", {"tif", "tiff"}},
        {std::nullopt, "com.compuserve.gif", {"gif"}},
        {std::nullopt, "com.microsoft.bmp", {"bmp"}},
        {std::nullopt, "public.heif", {}},
        {std::nullopt, "COM.COMPUSERVE.GIF", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acceptedExtensions(c.format, c.type), c.expected) << c.type;
}

TEST(PNGHeaderDimensions, ReadsOnlyAWellFormedHeader)
{
    // PNG sizes are limited to 31 bits, so 0x7FFFFFFF is the largest accepted width and 0x80000000
    // below is refused.
    EXPECT_EQ(pngHeaderDimensions(asSpan(minimalPNG(640, 480))), (PixelSize{640, 480}));
    EXPECT_EQ(pngHeaderDimensions(asSpan(minimalPNG(0x7FFFFFFF, 1))), (PixelSize{0x7FFFFFFF, 1}));

    std::string wrongLength = minimalPNG(640, 480);
    // Bytes 8 to 11 hold the big-endian chunk length; the last one goes from 13 to 14.
    wrongLength[11] = 14;
    std::string wrongType = minimalPNG(640, 480);
    // Byte 12 is the first letter of the chunk type, which becomes iHDR.
    wrongType[12] = 'i';
    // The height occupies bytes 20 to 23, so a header needs 24 bytes and 23 are one too few.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"zero width", minimalPNG(0, 480)},
        {"top bit set", minimalPNG(0x80000000u, 480)},
        {"zero height", minimalPNG(640, 0)},
        {"23 bytes", minimalPNG(640, 480).substr(0, 23)},
        {"no signature", "\xFF\xD8\xFF\xE0" + minimalPNG(640, 480).substr(4)},
        {"length not 13", wrongLength},
        {"type not IHDR", wrongType},
    };
    for (const auto& [name, bytes] : refused)
        EXPECT_FALSE(pngHeaderDimensions(asSpan(bytes))) << name;
}

TEST(PNGStructure, FaultsAndTheirMessages)
{
    // Forty letters x are no valid compressed data, yet the whole file passes below: the check
    // covers chunks and their checksums, not the pixels.
    const std::string idat = pngChunk("IDAT", std::string(40, 'x'));
    const std::string head = pngSignature() + pngHeaderChunk(4, 4);
    const std::string whole = head + idat + pngChunk("IEND", "");
    const std::size_t idatEnd = head.size() + idat.size();

    std::string flipped = whole;
    // Skips the chunk's 8-byte header to reach data byte 17 and flips its lowest bit, leaving the
    // stored checksum as it was.
    flipped[head.size() + 8 + 17] ^= 0x01;

    // A length of 0xFFFFFFFF must be compared without wrapping round in 32 bits, or the chunk
    // would seem to fit.
    std::string hugeLength = head + "\xFF\xFF\xFF\xFFIDAT" + std::string(20, '\0');

    // The end chunk is 12 bytes long, so keeping 1 or 11 of them both count as ending inside a
    // chunk header. Cutting 5 bytes before idatEnd removes the checksum and one byte of data.
    const std::vector<std::pair<std::string, std::optional<EngineError>>> cases = {
        {whole, std::nullopt},
        {whole + "trailing bytes that are never read", std::nullopt},
        {"", invalid("PNG signature is missing.")},
        {pngSignature().substr(0, 7), invalid("PNG signature is missing.")},
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", invalid("PNG signature is missing.")},
        {pngSignature(), invalid("PNG has no end chunk; the file is incomplete.")},
        {whole.substr(0, idatEnd), invalid("PNG has no end chunk; the file is incomplete.")},
        {whole.substr(0, idatEnd + 1), invalid("PNG ends inside a chunk header.")},
        {whole.substr(0, idatEnd + 11), invalid("PNG ends inside a chunk header.")},
        {whole.substr(0, idatEnd - 5), invalid("PNG chunk extends past the end of the file.", {{"chunk", "IDAT"}})},
        {hugeLength, invalid("PNG chunk extends past the end of the file.", {{"chunk", "IDAT"}})},
        {flipped, invalid("PNG chunk checksum does not match its data.", {{"chunk", "IDAT"}})},
        {pngSignature() + pngChunk("IEND", ""), invalid("PNG does not begin with a header chunk.")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto fault = structureFault(cases[i].first);
        EXPECT_EQ(fault.has_value(), cases[i].second.has_value()) << "case " << i;
        // Both are tested before use because a mismatch in presence has been recorded above
        // without ending the test.
        if (fault && cases[i].second) {
            EXPECT_EQ(*fault, *cases[i].second) << "case " << i << ": " << fault->description();
        }
    }
}

TEST(PNGStructure, ChunkTypeWithInvalidTextIsReplacedInContext)
{
    // The type's first byte, 0xFF, can never occur in UTF-8, and the zero checksum is wrong, which
    // brings the type into the error's context.
    const std::string bad = pngSignature() + pngHeaderChunk(1, 1) +
                            std::string("\x00\x00\x00\x00\xFFxyz\x00\x00\x00\x00", 12) + pngChunk("IEND", "");
    const auto fault = structureFault(bad);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->message(), "PNG chunk checksum does not match its data.");
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD; the three valid letters are
    // kept.
    EXPECT_EQ(fault->context().at("chunk"), "\xEF\xBF\xBDxyz");
}
