/*
 * Checks UUIDs made at random, read from text and derived from a name. Parsing accepts either case
 * while writing uses one, so a round trip keeps the value and not the spelling. The same name and
 * namespace must give the same UUID.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Platform/system/Uuid.h"

using namespace std::string_literals;

using veltrane::platform::Uuid;

TEST(Uuid, RandomUuidsAreVersionFourAndDistinct)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);      // version
        // The mask keeps the top two bits, which must be 10; the lower six may hold anything.
        EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80); // RFC 4122 variant
        // insert gives false in second for a value already in the set, so a repeat fails here.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(Uuid, TextFormsAndParsing)
{
    const Uuid uuid = *Uuid::parse("0123abcd-4567-89ef-ABCD-0123456789aB");
    EXPECT_EQ(uuid.upperCaseText(), "0123ABCD-4567-89EF-ABCD-0123456789AB");
    EXPECT_EQ(uuid.lowerCaseText(), "0123abcd-4567-89ef-abcd-0123456789ab");
    EXPECT_EQ(Uuid::parse(uuid.lowerCaseText()), uuid);
    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.upperCaseText()), random);

    // The entry with 0 in place of a hyphen still has 36 characters, so a length check alone would
    // accept it. The s suffix on the last one keeps the zero byte and the ab after it in the
    // string.
    for (const std::string& text : std::vector<std::string>{
             "",
             "0123abcd-4567-89ef-abcd-0123456789a",   // one digit short
             "0123abcd-4567-89ef-abcd-0123456789abc", // one digit long
             "0123abcd04567-89ef-abcd-0123456789ab",  // hyphen missing
             "0123abcd-4567-89ef-abcd-0123456789ag",  // not hexadecimal
             "{123abcd-4567-89ef-abcd-0123456789ab}",
             "0123abcd-4567-89ef-abcd-01234567\0ab"s,
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::parse(text));
    }
}

TEST(Uuid, NamedUuidsAreVersionFiveAndStable)
{
    // A known version-5 value in RFC 4122's URL namespace.
    EXPECT_EQ(Uuid::urlNamespace().lowerCaseText(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    const Uuid named = Uuid::named("old.json", Uuid::urlNamespace());
    // Compared with a fixed text because a changed derivation would still agree with itself in the
    // next check.
    EXPECT_EQ(named.lowerCaseText(), "773ce2fe-4a5f-5fa2-abd5-348f57ac9895");
    EXPECT_EQ(named, Uuid::named("old.json", Uuid::urlNamespace()));
    EXPECT_NE(named, Uuid::named("old2.json", Uuid::urlNamespace()));
    EXPECT_EQ(named.bytes[6] >> 4, 5);
    EXPECT_EQ(named.bytes[8] & 0xC0, 0x80);
}
