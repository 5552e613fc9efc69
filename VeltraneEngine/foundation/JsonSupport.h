#pragma once
// Shared helpers for the engine's JSON forms over nlohmann-json.
//
// The rules every record follows: integers are strict (1.5 and "1" are refused),
// optional fields are left out when absent and read as absent when missing or null,
// unknown keys are ignored, and an enumeration whose cases carry values is an object
// with exactly one key, the case name. Malformed input raises JsonDecodingError, the
// reader's own error; readers of whole documents turn it into their own where they must.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrane {

using Json = nlohmann::json;

class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

inline constexpr std::string_view invalidCaseKeyCount = "Invalid number of keys found, expected one.";

[[noreturn]] void fail(std::string message);

// Parses text; a parse failure is a JsonDecodingError.
Json parse(std::string_view text);
// Pretty-printed with sorted keys (nlohmann's object keeps its keys sorted).
std::string writePretty(const Json& value);

const Json& requireObject(const Json& value, std::string_view what = "value");
const Json& requireArray(const Json& value, std::string_view what = "value");
// The member at key; missing or null fails.
const Json& requireMember(const Json& object, std::string_view key);
// The member at key, or nullptr when it is missing or null.
const Json* optionalMember(const Json& object, std::string_view key);

// Leaf readers of a value standing alone.
std::int64_t asInteger(const Json& value);
double asDouble(const Json& value);
std::string asString(const Json& value);
bool asBool(const Json& value);

std::int64_t requireInteger(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// Reads an array member element by element.
template <typename T, typename ReadElement>
std::vector<T> requireArrayOf(const Json& object, std::string_view key, ReadElement readElement)
{
    const Json& array = requireArray(requireMember(object, key), key);
    std::vector<T> result;
    result.reserve(array.size());
    for (const Json& element : array)
        result.push_back(readElement(element));
    return result;
}

// Writes an optional field only when it holds a value.
template <typename T> void putOptional(Json& object, std::string_view key, const std::optional<T>& value)
{
    if (value)
        object[std::string(key)] = *value;
}

// An enumeration case with values: {"caseName": {...}}.
struct CaseObject {
    std::string name;
    const Json& values;
};
CaseObject readCase(const Json& value);
// The same among known case names: keys that are not case names are ignored, any
// number of case keys but one fails, and the value under the case key must be an object.
CaseObject readCase(const Json& value, std::initializer_list<std::string_view> caseNames);
Json writeCase(std::string_view name, Json values = Json::object());

// Bytes travel as a standard Base64 string (padded, no line breaks); reading
// refuses any character outside the alphabet (libcrypto's Base64 does the work).
Json writeBytes(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> asBytes(const Json& value);

// A plain enumeration's table of raw values, in declaration order.
template <typename E, std::size_t N> struct EnumNames {
    std::array<std::pair<E, std::string_view>, N> entries;

    constexpr std::string_view name(E value) const
    {
        for (const auto& [e, n] : entries)
            if (e == value)
                return n;
        return {};
    }
    constexpr std::optional<E> parse(std::string_view text) const
    {
        for (const auto& [e, n] : entries)
            if (n == text)
                return e;
        return std::nullopt;
    }
    // Reads the bare JSON string form; any other string fails.
    E read(const Json& value) const
    {
        const std::string text = asString(value);
        if (auto e = parse(text))
            return *e;
        fail("Cannot initialise enumeration from invalid value " + text + ".");
    }
    std::array<E, N> allCases() const
    {
        std::array<E, N> cases{};
        for (std::size_t i = 0; i < N; ++i)
            cases[i] = entries[i].first;
        return cases;
    }
};

} // namespace json
} // namespace veltrane
