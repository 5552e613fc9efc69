/*
 * Creates UUIDs through libuuid and converts them to and from text; all of these work on the same
 * 16 raw bytes.
 */
#include "Platform/system/Uuid.h"

#include <cstring>

#include <uuid/uuid.h>

namespace veltrane::platform {

Uuid Uuid::random()
{
    Uuid uuid;
    uuid_generate_random(uuid.bytes.data());
    return uuid;
}

Uuid Uuid::named(std::string_view name, const Uuid& nameSpace)
{
    Uuid uuid;
    uuid_generate_sha1(uuid.bytes.data(), nameSpace.bytes.data(), name.data(), name.size());
    return uuid;
}

const Uuid& Uuid::urlNamespace()
{
    // The text is a constant in the accepted form, so the result of parse is dereferenced without
    // a test.
    static const Uuid value = *parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
    return value;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // libuuid reads a NUL-terminated text, so an embedded NUL must not end it early.
    constexpr std::size_t length = 36;
    if (text.size() != length || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The extra zeroed byte supplies the terminator that a string_view does not promise.
    char terminated[length + 1] = {};
    std::memcpy(terminated, text.data(), length);
    Uuid uuid;
    if (uuid_parse(terminated, uuid.bytes.data()) != 0)
        return std::nullopt;
    return uuid;
}

std::string Uuid::upperCaseText() const
{
    // 36 characters and the terminator that libuuid writes.
    char text[37] = {};
    uuid_unparse_upper(bytes.data(), text);
    return text;
}

std::string Uuid::lowerCaseText() const
{
    char text[37] = {};
    uuid_unparse_lower(bytes.data(), text);
    return text;
}

} // namespace veltrane::platform
