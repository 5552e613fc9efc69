/*
 * Compares SHA-256 digests with known values, for input hashed in one call and for input fed in
 * pieces to an object that is then used again. A second test covers all 256 byte values and the
 * lower-case hex form.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/system/Sha256.h"

using veltrane::platform::Sha256;

TEST(Sha256, PublishedVectorsOneShotAndStreamed)
{
    struct Row {
        std::string input;
        const char* hex;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 20));
        EXPECT_EQ(Sha256::hex(std::string_view(row.input)), row.hex);
        // Streaming in uneven pieces gives the same digest.
        Sha256 sha;
        // The pieces grow as 1, 4, 13, 40, 121, so they end at varying places within SHA-256's
        // 64-byte blocks. substr shortens the last one to what is left, and empty input never
        // reaches update.
        for (std::size_t at = 0, piece = 1; at < row.input.size(); at += piece, piece = piece * 3 + 1)
            sha.update(std::string_view(row.input).substr(at, piece));
        EXPECT_EQ(sha.finishHex(), row.hex);
        // finishing starts afresh
        sha.update(std::string_view(row.input));
        EXPECT_EQ(sha.finishHex(), row.hex);
    }
}

TEST(Sha256, BinaryBytesAndHexShape)
{
    std::vector<std::uint8_t> bytes(256);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const std::string hex = Sha256::hex(bytes);
    EXPECT_EQ(hex, "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}
