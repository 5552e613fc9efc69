#pragma once
// Texts joined with a separator, as messages and error contexts list their items.

#include <string>
#include <string_view>

namespace veltrane::textJoining {

template <typename Texts> std::string joined(const Texts& texts, std::string_view separator)
{
    std::string text;
    for (const auto& piece : texts) {
        if (!text.empty())
            text += separator;
        text += piece;
    }
    return text;
}

} // namespace veltrane::textJoining
