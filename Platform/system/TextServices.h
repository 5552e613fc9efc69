#pragma once
// Text services over ICU: normalisation, locale-free folding for comparisons,
// user-perceived characters and general categories. Every function takes and
// returns UTF-8; ill-formed input is repaired to U+FFFD first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform::textServices {

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) noexcept;

// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string validUTF8(std::string_view bytes);

// The canonical composition (NFC) of a text.
std::string nfc(std::string_view text);

// Orders texts by the Unicode code points of their NFC forms, never by locale.
// Texts whose NFC forms are equal are ordered by their own bytes.
bool lessByNFCCodePoints(std::string_view a, std::string_view b);

// Locale-free folding for comparisons: full case folding only.
std::string caseFolded(std::string_view text);

// Case-, diacritic- and width-insensitive folding without a locale: full case
// folding, combining marks (general category Mn) removed after canonical
// decomposition, and full- and half-width forms mapped to their ordinary forms.
// Ligatures and other compatibility forms stay (this is not NFKC). The result is NFC.
std::string folded(std::string_view text);

// Byte offsets of the user-perceived character (extended grapheme cluster)
// boundaries of valid UTF-8, from 0 to the text's size inclusive.
std::vector<std::size_t> characterBoundaries(std::string_view text);

// General categories Cc (control) and Cf (format) of a scalar.
bool isControl(char32_t scalar) noexcept;
bool isFormat(char32_t scalar) noexcept;
// The White_Space property of a scalar (spaces, tabs, line and paragraph breaks).
bool isWhiteSpace(char32_t scalar) noexcept;

} // namespace veltrane::platform::textServices
