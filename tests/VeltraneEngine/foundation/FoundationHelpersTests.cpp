/*
 * Checks strict JSON reading and writing, integer arithmetic, number formatting and cancellation.
 * Failure takes two shapes here: the JSON helpers throw JsonDecodingError, while the arithmetic
 * returns an empty optional. Two tests touch state that outlives a single call: the formatting
 * test switches the locale of the whole process, and the cancellation test installs a stop token
 * for its thread by means of a scope.
 */
#include <clocale>
#include <thread>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/NumberText.h"

using namespace veltrane;

// An integer is accepted by value and not by spelling, so 2.0 reads as 2 while 1.5 is refused.
// Texts and booleans are not converted, and a missing or null member is an error for the require
// form.
TEST(JsonSupport, StrictIntegers)
{
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    // 18446744073709551615 is 2^64 - 1, beyond the signed range; it has to be refused, not wrapped
    // round to -1. The lowest signed value, -2^63, still fits.
    const std::vector<Case> cases = {
        {R"({"v":1})", 1},
        {R"({"v":-9223372036854775808})", INT64_MIN},
        {R"({"v":2.0})", 2},
        {R"({"v":1.5})", std::nullopt},
        {R"({"v":"1"})", std::nullopt},
        {R"({"v":true})", std::nullopt},
        {R"({"v":18446744073709551615})", std::nullopt},
        {R"({"v":null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json object = json::parse(c.json);
        if (c.expected)
            EXPECT_EQ(json::requireInteger(object, "v"), *c.expected) << c.json;
        else
            EXPECT_THROW(json::requireInteger(object, "v"), JsonDecodingError) << c.json;
    }
    // The optional form reads both null and a missing member as no value, but a member that is
    // present and wrong still throws, so bad input is not mistaken for absent input.
    EXPECT_EQ(json::optionalInteger(json::parse(R"({"v":null})"), "v"), std::nullopt);
    EXPECT_EQ(json::optionalInteger(json::parse(R"({})"), "v"), std::nullopt);
    EXPECT_THROW(json::optionalInteger(json::parse(R"({"v":0.5})"), "v"), JsonDecodingError);
}

TEST(JsonSupport, NumbersBeyondADoubleAreDecodingErrors)
{
    // Overflow is malformed input; underflow reads as its rounded value.
    for (const char* text : {R"({"v":1e400})", R"({"v":-1e400})", R"([1, 2e999])"})
        EXPECT_THROW(json::parse(text), JsonDecodingError) << text;
    EXPECT_EQ(json::requireDouble(json::parse(R"({"v":1e-400})"), "v"), 0.0);
    // Negative and positive zero compare equal, so this does not pin the sign of the result.
    EXPECT_EQ(json::requireDouble(json::parse(R"({"v":-1e-400})"), "v"), 0.0);
}

TEST(JsonSupport, OneKeyCaseObjects)
{
    // The single key becomes the name of the case, and the object under it holds the values.
    const Json object = json::parse(R"({"bounded":{"_0":3}})");
    const auto c = json::readCase(object);
    EXPECT_EQ(c.name, "bounded");
    EXPECT_EQ(c.values["_0"], 3);
    for (const char* bad : {R"({})", R"({"a":{},"b":{}})", R"("a")"}) {
        // The exception is caught by hand because its message is compared too. No key, two keys
        // and a value that is not an object all give the same message.
        try {
            json::readCase(json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const JsonDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // A case without values still carries an empty object, so it keeps the one-key shape that
    // readCase expects.
    EXPECT_EQ(json::writeCase("original").dump(), R"({"original":{}})");
    Json written = Json::object();
    // An empty optional adds no member at all, rather than a null one.
    json::putOptional<int>(written, "absent", std::nullopt);
    json::putOptional<int>(written, "present", 4);
    EXPECT_EQ(written.dump(), R"({"present":4})");
    EXPECT_THROW(json::parse("{"), JsonDecodingError);
}

TEST(JsonSupport, BytesAreStandardPaddedBase64)
{
    // RFC 4648's vectors, and bytes whose groups use the last letters of the alphabet.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        // The last vector, FB FF BF, splits into the six-bit groups 62, 63, 62, 63, which are
        // written +/+/.
        EXPECT_EQ(json::writeBytes(bytes), Json(encoded)) << encoded;
        EXPECT_EQ(json::asBytes(Json(encoded)), bytes) << encoded;
    }
    // Decoding is strict: padding must be present, of the right length and only at the end, white
    // space is refused, and so are the letters - and _ of the URL-safe alphabet.
    for (const char* malformed : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm=v", "Zg==Zg==", "Zm9-", "Zm9_", "Zm9v===="}) {
        EXPECT_THROW((void)json::asBytes(Json(malformed)), JsonDecodingError) << malformed;
    }
    EXPECT_THROW((void)json::asBytes(Json(42)), JsonDecodingError);
}

TEST(CheckedArithmetic, OverflowIsNoValue)
{
    EXPECT_EQ(checked::add(INT64_MAX, 1), std::nullopt);
    // 4294967296 is 2^32, so its square is 2^64, whose low 64 bits are all zero; without the check
    // the product would look like 0. The next line's product, 2^32, fits.
    EXPECT_EQ(checked::multiply(std::int64_t(4294967296), std::int64_t(4294967296)), std::nullopt);
    EXPECT_EQ(checked::multiply(std::int64_t(65536), std::int64_t(65536)), 4294967296);
    EXPECT_EQ(checked::subtract(INT64_MIN, 1), std::nullopt);

    struct Case {
        double value;
        std::optional<std::int64_t> rounded;
    };
    // Halves go away from zero, not to the even neighbour: 2.5 gives 3 and -2.5 gives -3. A value
    // outside the 64-bit range, or NaN, gives no value.
    for (const Case& c : std::vector<Case>{
             {0.5, 1}, {-0.5, -1}, {1.49, 1}, {2.5, 3}, {-2.5, -3}, {1e300, std::nullopt}, {NAN, std::nullopt}})
        EXPECT_EQ(checked::roundHalfAwayFromZero(c.value), c.rounded) << c.value;

    struct Division {
        std::int64_t a, b;
        std::optional<std::int64_t> q;
    };
    // The quotient is rounded by the same rule: 5/2 is 2.5 and gives 3, 4/3 gives 1, and -7/-2 is
    // 3.5 and gives 4. INT64_MIN / -1 would be 2^63, one more than the type holds, so it has no
    // value, just like division by zero.
    for (const Division& d : std::vector<Division>{{5, 2, 3},
                                                   {-5, 2, -3},
                                                   {4, 3, 1},
                                                   {5, 3, 2},
                                                   {7, 0, std::nullopt},
                                                   {INT64_MIN, -1, std::nullopt},
                                                   {-7, -2, 4}})
        EXPECT_EQ(checked::divideRounded(d.a, d.b), d.q) << d.a << "/" << d.b;
}

TEST(NumberText, LocaleFree)
{
    // German number formatting uses a decimal comma, which would show up in the texts below if
    // they followed the locale. setlocale returns null when this locale is not installed, and the
    // locale then stays as it was.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case {
        double value;
        const char* text;
    };
    // A whole number keeps a trailing .0, as in 123456.0, unless it is written with an exponent,
    // as 1e+16 is.
    for (const Case& c : std::vector<Case>{{0.85, "0.85"},
                                           {1.0, "1.0"},
                                           {-2.5, "-2.5"},
                                           {0.0, "0.0"},
                                           {1e-05, "1e-05"},
                                           {1e16, "1e+16"},
                                           {123456.0, "123456.0"}})
        EXPECT_EQ(numberText::decimal(c.value), c.text);
    EXPECT_EQ(numberText::integer(-42), "-42");
    EXPECT_EQ(numberText::fixed(0.123456, 4), "0.1235");
    // The locale belongs to the whole process, so it is set to "C", the one a program starts with,
    // before later tests run.
    if (previous)
        std::setlocale(LC_ALL, "C");
}

TEST(Cancellation, CheckThrowsOnlyOnceStopped)
{
    // With no scope open on this thread there is no token to consult, so the check passes.
    EXPECT_NO_THROW(Cancellation::check());
    std::stop_source source;
    {
        Cancellation::Scope scope(source.get_token());
        EXPECT_NO_THROW(Cancellation::check());
        // The stop is requested on the source after the scope was opened; the scope's token shares
        // that state, so the next check sees it.
        source.request_stop();
        try {
            Cancellation::check();
            ADD_FAILURE();
        } catch (const EngineError& e) {
            EXPECT_EQ(e, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
        }
    }
    // Closing the scope takes the token away from this thread, so the check passes again although
    // the source remains stopped.
    EXPECT_NO_THROW(Cancellation::check());
    // Each thread sees only its own task's token.
    std::jthread other([&] { EXPECT_FALSE(Cancellation::isCancelled()); });
}
