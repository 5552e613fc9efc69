/*
 * Reads and writes JSON values strictly, turning unexpected shapes into a JsonDecodingError with a
 * readable message. Lookups by key go through optionalMember, which treats null like a missing
 * key, and the as... functions then check the type. The require... forms fail on a missing value
 * where the optional... forms return nothing. Values with named cases are kept as objects with a
 * single key.
 */
#include "JsonSupport.h"

#include <cmath>
#include <limits>

namespace veltrane::json {

// Does not return, which is why functions with a result may end in a call to it.
void fail(std::string message)
{
    throw JsonDecodingError(std::move(message));
}

Json parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        fail(std::string("The data is not valid JSON: ") + error.what());
    }
}

std::string writePretty(const Json& value)
{
    // Indents by two spaces and leaves non-ASCII text unescaped; the strict handler throws on
    // invalid UTF-8 rather than replacing it.
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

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

// The pointer leads into the object passed in and must not outlive it. A value that is not an
// object fails rather than counting as a missing key.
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

// Takes 2 and 2.0 as 2, but fails on 2.5, on the text "2", and on 9223372036854775808, one above
// the signed maximum.
std::int64_t asInteger(const Json& value)
{
    // The library counts unsigned numbers as integers too, so they are excluded here and get their
    // range check below.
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
        // The upper bound is exclusive because 2^63 is exact as a double but does not fit; -2^63
        // fits and is allowed.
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

// Only a missing or null member gives nothing; one of the wrong type still fails, here and in the
// three functions below.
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

// {"crop": {"width": 4}} gives the name "crop" and the inner object as its value; an empty object
// or one with two keys fails.
CaseObject readCase(const Json& value)
{
    if (!value.is_object() || value.size() != 1)
        fail(std::string(invalidCaseKeyCount));
    auto it = value.begin();
    return CaseObject{it.key(), it.value()};
}

// Builds the one-key form that readCase accepts.
Json writeCase(std::string_view name, Json values)
{
    Json object = Json::object();
    object[std::string(name)] = std::move(values);
    return object;
}

} // namespace veltrane::json
