#include "VeltraneEngine/foundation/JsonSupport.h"

#include <cmath>
#include <limits>

#include <openssl/evp.h>

namespace veltrane::json {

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

std::string writePretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::strict); }

const Json& requireObject(const Json& value, std::string_view what)
{
    if (!value.is_object())
        fail("Expected an object for " + std::string(what) + ".");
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
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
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
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        fail("Number does not fit in a signed 64-bit integer.");
    }
    if (value.is_number_float()) {
        // A float that is exactly a whole number (1.0) is accepted; a fraction never is.
        const double d = value.get<double>();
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
    if (!value.is_object() || value.size() != 1)
        fail(std::string(invalidCaseKeyCount));
    auto it = value.begin();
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
        ++count;
        found = &*it;
        foundName = name;
    }
    if (count != 1)
        fail(std::string(invalidCaseKeyCount));
    requireObject(*found, foundName);
    return CaseObject{std::string(foundName), *found};
}

Json writeBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return Json(std::string());
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return Json(std::move(text));
}

std::vector<std::uint8_t> asBytes(const Json& value)
{
    const std::string text = asString(value);
    // EVP_DecodeBlock skips surrounding white space and counts padding as zero
    // bytes, so the form is checked here and the padding taken off afterwards.
    if (text.size() % 4 != 0)
        fail("Expected a Base64 string.");
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        if (!alphabet || padding > 0)
            fail("Expected a Base64 string.");
    }
    if (text.empty())
        return {};
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size())
        fail("Expected a Base64 string.");
    bytes.resize(bytes.size() - padding);
    return bytes;
}

Json writeCase(std::string_view name, Json values)
{
    Json object = Json::object();
    object[std::string(name)] = std::move(values);
    return object;
}

} // namespace veltrane::json
