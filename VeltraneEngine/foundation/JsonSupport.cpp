/*
 * Checks JSON values strictly and converts them to C++ values, and writes the few forms that need
 * more than an assignment. The readers are layered: the "as" functions convert a lone value,
 * requireMember and optionalMember find a member, and the keyed readers combine the two. A
 * mismatch ends in fail, which throws, so no reader has to report an error through its result.
 * One-key case objects and Base64 bytes build on the same checks.
 */
#include "VeltraneEngine/foundation/JsonSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace veltrane::json {

// Declared [[noreturn]], which lets the readers below end in a call to it without returning a
// value.
void fail(std::string message) { throw JsonDecodingError(std::move(message)); }

Json parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        fail(std::string("The data is not valid JSON: ") + error.what());
    } catch (const Json::out_of_range& error) {
        // A number beyond the range of a double (1e400) is the parser's own
        // out-of-range error, not a parse error; it is malformed input all the same.
        fail(std::string("The data is not valid JSON: ") + error.what());
    }
}

// Indents by two spaces and leaves non-ASCII characters as UTF-8. With the strict handler, a
// string that is not valid UTF-8 throws the library's own type_error, not JsonDecodingError.
std::string writePretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::strict); }

const Json& requireObject(const Json& value, std::string_view what)
{
    if (!value.is_object())
        fail("Expected an object for " + std::string(what) + ".");
    // Returns its argument, not a copy, so checks can be nested; the reference lasts as long as
    // the caller's value.
    return value;
}

const Json& requireArray(const Json& value, std::string_view what)
{
    if (!value.is_array())
        fail("Expected an array for " + std::string(what) + ".");
    return value;
}

const Json* optionalMember(const Json& object, std::string_view key)
{
    // find() on a value that is not an object just returns end(), so without this check an array
    // would look like an object that lacks the member.
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the object, so it is valid only until the object changes or goes away.
    return &*it;
}

const Json& requireMember(const Json& object, std::string_view key)
{
    if (const Json* member = optionalMember(object, key))
        return *member;
    fail("No value associated with key " + std::string(key) + ".");
}

std::int64_t asInteger(const Json& value)
{
    // is_number_integer() is true for unsigned values too, hence the second test. The parser
    // stores non-negative integers as unsigned, so those take the next branch with its range
    // check.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more would turn negative in the cast and is refused.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        fail("Number does not fit in a signed 64-bit integer.");
    }
    if (value.is_number_float()) {
        // A float that is exactly a whole number (1.0) is accepted; a fraction never is.
        const double d = value.get<double>();
        // The lower bound is included and the upper is not: −2^63 is a valid result, but 2^63 is
        // one too many, and casting a double out of range is undefined. So 1e3 gives 1000, while
        // 1.5 fails because trunc makes it 1.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        fail("Number is not an integer.");
    }
    fail("Expected an integer.");
}

double asDouble(const Json& value)
{
    if (!value.is_number())
        fail("Expected a number.");
    // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
    return value.get<double>();
}

std::string asString(const Json& value)
{
    if (!value.is_string())
        fail("Expected a string.");
    return value.get<std::string>();
}

bool asBool(const Json& value)
{
    if (!value.is_boolean())
        fail("Expected a boolean.");
    return value.get<bool>();
}

std::int64_t requireInteger(const Json& object, std::string_view key) { return asInteger(requireMember(object, key)); }
double requireDouble(const Json& object, std::string_view key) { return asDouble(requireMember(object, key)); }
std::string requireString(const Json& object, std::string_view key) { return asString(requireMember(object, key)); }
bool requireBool(const Json& object, std::string_view key) { return asBool(requireMember(object, key)); }

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key)
{
    const Json* member = optionalMember(object, key);
    // Only a missing or null member gives no value. One of the wrong type still fails, here and in
    // the three readers below.
    return member ? std::optional(asInteger(*member)) : std::nullopt;
}
std::optional<double> optionalDouble(const Json& object, std::string_view key)
{
    const Json* member = optionalMember(object, key);
    return member ? std::optional(asDouble(*member)) : std::nullopt;
}
std::optional<std::string> optionalString(const Json& object, std::string_view key)
{
    const Json* member = optionalMember(object, key);
    return member ? std::optional(asString(*member)) : std::nullopt;
}
std::optional<bool> optionalBool(const Json& object, std::string_view key)
{
    const Json* member = optionalMember(object, key);
    return member ? std::optional(asBool(*member)) : std::nullopt;
}

CaseObject readCase(const Json& value)
{
    // The type is tested as well because size() is also 1 for a plain number or string and for an
    // array of one element.
    if (!value.is_object() || value.size() != 1)
        fail(std::string(invalidCaseKeyCount));
    auto it = value.begin();
    // values refers into the argument, so the argument must outlive the result. Unlike the
    // overload below, this one accepts a value of any type under the key.
    return CaseObject{it.key(), it.value()};
}

CaseObject readCase(const Json& value, std::initializer_list<std::string_view> caseNames)
{
    requireObject(value);
    const Json* found = nullptr;
    std::string_view foundName;
    int count = 0;
    for (std::string_view name : caseNames) {
        auto it = value.find(name);
        if (it == value.end())
            continue;
        // Counts known names only: with the names "a" and "b", {"a": {}, "x": 1} is accepted and
        // {"a": {}, "b": {}} fails. A name listed twice would be counted twice.
        ++count;
        found = &*it;
        foundName = name;
    }
    if (count != 1)
        fail(std::string(invalidCaseKeyCount));
    requireObject(*found, foundName);
    return CaseObject{std::string(foundName), *found};
}

namespace {

// Base64 of RFC 4648 with padding, written here: the engine's values need
// nothing more, and a process that only encodes links no cryptography library
// for it.
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's value in the alphabet; −1 for any other character ('=' included).
int base64Value(unsigned char c)
{
    // The offsets follow the order of the alphabet above: 'A' is 0, 'a' is 26, '0' is 52. Change
    // both together.
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

Json writeBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Four characters for each group of three bytes, the last group rounded up: 4 bytes give (4 +
    // 2) / 3 = 2 groups, so 8 characters.
    text.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        // Packs up to three bytes into 24 bits, absent ones as zero, which are then cut into four
        // 6-bit indexes. The bytes 4D 61 give 4D6100, the indexes 19, 22, 4 and 0, and the text
        // "TWE=".
        const std::uint32_t group = std::uint32_t(bytes[at]) << 16 | (left > 1 ? std::uint32_t(bytes[at + 1]) << 8 : 0) |
                                    (left > 2 ? std::uint32_t(bytes[at + 2]) : 0);
        text.push_back(base64Alphabet[group >> 18]);
        text.push_back(base64Alphabet[(group >> 12) & 63]);
        text.push_back(left > 1 ? base64Alphabet[(group >> 6) & 63] : '=');
        text.push_back(left > 2 ? base64Alphabet[group & 63] : '=');
    }
    return Json(std::move(text));
}

std::vector<std::uint8_t> asBytes(const Json& value)
{
    const std::string text = asString(value);
    // Whole groups of four from the alphabet, the last one or two of them '='.
    if (text.size() % 4 != 0)
        fail("Expected a Base64 string.");
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // '=' counts as padding only in the last two places. Elsewhere it falls through to the
        // check below and fails, as does a letter after it, so "A===" and "AB=C" are both refused.
        // An empty text passes and gives no bytes.
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        if (base64Value(c) < 0 || padding > 0)
            fail("Expected a Base64 string.");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int value = base64Value(static_cast<unsigned char>(text[at + k]));
            // '=' has the value −1 and is taken as zero, so the real digits keep their places in
            // the 24 bits.
            group = group << 6 | static_cast<std::uint32_t>(std::max(value, 0));
        }
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                                   static_cast<std::uint8_t>(group)});
    }
    // Each '=' stands for one byte that was not there: "TWE=" decodes to 4D 61 00 and is cut to
    // two bytes. The loop above admits at most two, and only in a text that is not empty, so the
    // subtraction cannot wrap.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

// Builds the one-key object that readCase takes apart.
Json writeCase(std::string_view name, Json values)
{
    Json object = Json::object();
    object[std::string(name)] = std::move(values);
    return object;
}

} // namespace veltrane::json
