#include "VeltraneDirect/presentation/ShownFileName.h"

#include "VeltraneApplicationServices/recipes/RecipeName.h"

namespace veltrane::direct::shownFileName {

namespace {

// The Control Pictures block: U+2400 to U+241F for the C0 controls, U+2421 for DELETE.
constexpr char32_t controlPictures = 0x2400;
constexpr char32_t deletePicture = 0x2421;

void appendPicture(std::string& text, char32_t picture)
{
    // Every picture is three bytes of UTF-8: 1110xxxx 10xxxxxx 10xxxxxx.
    text += static_cast<char>(0xE0 | (picture >> 12));
    text += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (picture & 0x3F));
}

} // namespace

std::string of(std::string_view name)
{
    std::string pictured;
    pictured.reserve(name.size());
    // Byte by byte: no byte of a multi-byte UTF-8 sequence is below 0x80.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            appendPicture(pictured, controlPictures + byte);
        else if (byte == 0x7F)
            appendPicture(pictured, deletePicture);
        else
            pictured += c;
    }
    return recipeName::visible(pictured);
}

std::string ofPath(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    const std::size_t slash = native.find_last_of('/');
    return of(slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1));
}

} // namespace veltrane::direct::shownFileName
