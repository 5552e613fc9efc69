#pragma once
// What a content-unavailable placeholder shows: a symbol, a title and, where
// there is one, a description under it. Every text is a constant.

#include <string_view>

namespace veltrane::direct {

struct PlaceholderContent {
    std::string_view title;
    std::string_view symbol; // a symbolName
    // Empty: the placeholder has no description.
    std::string_view description;

    friend bool operator==(const PlaceholderContent&, const PlaceholderContent&) = default;
};

} // namespace veltrane::direct
