#pragma once
// Records that declare their fields once, over JsonSupport's strict readers.
//
//     constexpr auto pixelSizeFields = json::fields(json::required("width", &PixelSize::width),
//                                                   json::required("height", &PixelSize::height));
//     Json PixelSize::toJson() const { return pixelSizeFields.write(*this); }
//     PixelSize PixelSize::fromJson(const Json& v) { return pixelSizeFields.read(v, "PixelSize"); }
//
// A field is its JSON name, its member, whether it is required or optional (an
// optional member is a std::optional, left out when absent and read as absent when
// missing or null) and, where the value is not one of the plain forms, its form: an
// EnumNames table, a FunctionForm, base64 or a listOf one of these. The plain forms are bool, std::int64_t
// (strict), double, std::string, a record with toJson/fromJson, and a std::vector
// or a std::map keyed by text of any of these. Unknown keys are ignored, as
// everywhere; a record whose codec carries logic of its own (cases, migrations,
// legacy forms) keeps its hand-written codec.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane::json {

template <typename T>
concept JsonRecord = requires(const T& value, const Json& json)
{
    {
        value.toJson()
        } -> std::convertible_to<Json>;
    {
        T::fromJson(json)
        } -> std::convertible_to<T>;
};

template <typename T> struct IsVector : std::false_type {
};
template <typename E> struct IsVector<std::vector<E>> : std::true_type {
};
template <typename T> struct IsTextMap : std::false_type {
};
template <typename V, typename Less> struct IsTextMap<std::map<std::string, V, Less>> : std::true_type {
};
template <typename T> struct IsOptional : std::false_type {
};
template <typename V> struct IsOptional<std::optional<V>> : std::true_type {
    using Value = V;
};

template <typename T> Json writePlain(const T& value)
{
    if constexpr (std::same_as<T, bool> || std::same_as<T, std::int64_t> || std::same_as<T, double> ||
                  std::same_as<T, std::string>)
        return Json(value);
    else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(writePlain(element));
        return array;
    } else if constexpr (IsTextMap<T>::value) {
        Json object = Json::object();
        for (const auto& [key, element] : value)
            object[key] = writePlain(element);
        return object;
    } else {
        static_assert(JsonRecord<T>, "a field of this type needs its form");
        return value.toJson();
    }
}

// what names the value in a failure (the field's key).
template <typename T> T readPlain(const Json& value, std::string_view what)
{
    if constexpr (std::same_as<T, bool>)
        return asBool(value);
    else if constexpr (std::same_as<T, std::int64_t>)
        return asInteger(value);
    else if constexpr (std::same_as<T, double>)
        return asDouble(value);
    else if constexpr (std::same_as<T, std::string>)
        return asString(value);
    else if constexpr (IsVector<T>::value) {
        const Json& array = requireArray(value, what);
        T result;
        result.reserve(array.size());
        for (const Json& element : array)
            result.push_back(readPlain<typename T::value_type>(element, what));
        return result;
    } else if constexpr (IsTextMap<T>::value) {
        T result;
        for (const auto& [key, element] : requireObject(value, what).items())
            result.emplace(key, readPlain<typename T::mapped_type>(element, what));
        return result;
    } else {
        static_assert(JsonRecord<T>, "a field of this type needs its form");
        return T::fromJson(value);
    }
}

// The form of a value of one of the plain types.
struct PlainForm {
    template <typename T> Json write(const T& value) const { return writePlain(value); }
    template <typename T> T read(const Json& value, std::string_view what) const { return readPlain<T>(value, what); }
};

// The form a pair of functions gives: a value with its own free writer and reader.
template <typename T> struct FunctionForm {
    Json (*writeValue)(T);
    T (*readValue)(const Json&);

    Json write(const T& value) const { return writeValue(value); }
    template <typename> T read(const Json& value, std::string_view) const { return readValue(value); }
};

// Bytes as one Base64 text.
struct Base64Form {
    Json write(const std::vector<std::uint8_t>& bytes) const { return writeBytes(bytes); }
    template <typename> std::vector<std::uint8_t> read(const Json& value, std::string_view) const
    {
        return asBytes(value);
    }
};
inline constexpr Base64Form base64{};

// An enumeration's table of names as a form.
template <typename E, std::size_t N> struct EnumForm {
    EnumNames<E, N> names;

    Json write(E value) const { return Json(std::string(names.name(value))); }
    template <typename> E read(const Json& value, std::string_view) const { return names.read(value); }
};

template <typename Form> constexpr auto asForm(Form form) { return form; }
template <typename E, std::size_t N> constexpr auto asForm(EnumNames<E, N> names) { return EnumForm<E, N>{names}; }

// A std::vector whose elements have a form of their own: a list of enumeration names.
template <typename ElementForm> struct ListForm {
    ElementForm element;

    template <typename E> Json write(const std::vector<E>& values) const
    {
        Json array = Json::array();
        for (const E& value : values)
            array.push_back(element.write(value));
        return array;
    }

    template <typename V> V read(const Json& value, std::string_view what) const
    {
        const Json& array = requireArray(value, what);
        V result;
        result.reserve(array.size());
        for (const Json& each : array)
            result.push_back(element.template read<typename V::value_type>(each, what));
        return result;
    }
};

template <typename Form> constexpr auto listOf(Form form)
{
    auto elementForm = asForm(form);
    return ListForm<decltype(elementForm)>{elementForm};
}

template <typename Record, typename Member, typename Form> struct Field {
    std::string_view name;
    Member Record::*member;
    bool isRequired;
    Form form;

    void write(Json& object, const Record& record) const
    {
        const Member& value = record.*member;
        if constexpr (IsOptional<Member>::value) {
            if (value)
                object[std::string(name)] = form.write(*value);
        } else {
            object[std::string(name)] = form.write(value);
        }
    }

    void read(const Json& object, Record& record) const
    {
        if constexpr (IsOptional<Member>::value) {
            using Value = typename IsOptional<Member>::Value;
            if (isRequired)
                record.*member = form.template read<Value>(requireMember(object, name), name);
            else if (const Json* value = optionalMember(object, name))
                record.*member = form.template read<Value>(*value, name);
            else
                record.*member = std::nullopt;
        } else {
            record.*member = form.template read<Member>(requireMember(object, name), name);
        }
    }
};

// A field that must be present (and not null).
template <typename Record, typename Member, typename Form = PlainForm>
constexpr auto required(std::string_view name, Member Record::*member, Form form = {})
{
    auto valueForm = asForm(form);
    return Field<Record, Member, decltype(valueForm)>{name, member, true, valueForm};
}

// A std::optional field: left out when absent, absent when missing or null.
template <typename Record, typename Member, typename Form = PlainForm>
constexpr auto optional(std::string_view name, Member Record::*member, Form form = {})
{
    static_assert(IsOptional<Member>::value, "an optional field is a std::optional member");
    auto valueForm = asForm(form);
    return Field<Record, Member, decltype(valueForm)>{name, member, false, valueForm};
}

// A record's table of fields, read in table order.
template <typename Record, typename... Fields> struct RecordFields {
    std::tuple<Fields...> fields;

    Json write(const Record& record) const
    {
        Json object = Json::object();
        std::apply([&](const auto&... field) { (field.write(object, record), ...); }, fields);
        return object;
    }

    // Writes into a record already holding what the table does not name.
    void readInto(const Json& value, Record& record, std::string_view what) const
    {
        requireObject(value, what);
        std::apply([&](const auto&... field) { (field.read(value, record), ...); }, fields);
    }

    Record read(const Json& value, std::string_view what) const
    {
        Record record{};
        readInto(value, record, what);
        return record;
    }
};

template <typename Record, typename Member, typename Form, typename... Fields>
constexpr auto fields(Field<Record, Member, Form> first, Fields... rest)
{
    return RecordFields<Record, Field<Record, Member, Form>, Fields...>{std::tuple{first, rest...}};
}

} // namespace veltrane::json
