/*
 * Turns UTF-8 text into normalised, case-folded and comparison forms, finds its character
 * boundaries and classifies scalars, with ICU doing the Unicode work. Text that is pure ASCII
 * takes a short path that makes no ICU call. Other text passed to the normalising and folding
 * functions is repaired by validUTF8, converted to ICU's UTF-16 string, transformed there and
 * written back as UTF-8. ICU failures surface as PlatformError of kind unsupported. The one state
 * kept between calls is a break iterator per thread.
 */
#include "Platform/system/TextServices.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform::textServices {

namespace {

bool isASCII(std::string_view bytes) noexcept
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The parameter is named for the usual caller, but validUTF8 also passes ill-formed bytes here and
// relies on fromUTF8 putting U+FFFD in their place.
icu::UnicodeString unicodeOf(std::string_view valid)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
}

std::string utf8Of(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

const icu::Normalizer2& normalizer(bool compose)
{
    // ICU functions return at once when handed a status that already holds a failure, so each
    // chain of calls starts from U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !instance)
        throw PlatformError(PlatformError::Kind::unsupported, "ICU has no normaliser");
    return *instance;
}

icu::UnicodeString normalised(const icu::UnicodeString& text, bool compose)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer(compose).normalize(text, status);
    if (U_FAILURE(status))
        throw PlatformError(PlatformError::Kind::unsupported, "ICU could not normalise a text");
    return result;
}

// A full- or half-width form has a <wide> or <narrow> compatibility mapping to its
// ordinary form; nothing else is mapped.
icu::UnicodeString widthFolded(const icu::UnicodeString& text)
{
    // For example U+FF21 (full-width A) becomes A and U+FF76 (half-width katakana KA) becomes
    // U+30AB, while the ligature U+FB01 has another decomposition type and is copied unchanged.
    // The raw decomposition is a single mapping step, not a full NFKD.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || !nfkd)
        throw PlatformError(PlatformError::Kind::unsupported, "ICU has no normaliser");
    icu::UnicodeString result;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // Steps by one or two UTF-16 units, so a surrogate pair is read as one code point and
        // never split.
        i += U16_LENGTH(c);
        const auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
        icu::UnicodeString mapping;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getRawDecomposition(c, mapping))
            result.append(mapping);
        else
            result.append(c);
    }
    return result;
}

} // namespace

bool isValidUTF8(std::string_view bytes) noexcept
{
    // U8_NEXT reads unsigned bytes and advances i itself; it leaves c negative for an ill-formed
    // or truncated sequence. ASCII bytes skip the macro.
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string validUTF8(std::string_view bytes)
{
    if (isValidUTF8(bytes))
        return std::string(bytes);
    return utf8Of(unicodeOf(bytes));
}

std::string nfc(std::string_view text)
{
    if (isASCII(text))
        return std::string(text);
    return utf8Of(normalised(unicodeOf(validUTF8(text)), true));
}

bool lessByNFCCodePoints(std::string_view a, std::string_view b)
{
    // Byte order of valid UTF-8 is code-point order.
    if (isASCII(a) && isASCII(b))
        return a < b;
    // The bytes of a and b decide only when the NFC forms agree. U+00E9 (bytes C3 A9) and e
    // followed by U+0301 (65 CC 81) share one NFC form, so the second sorts first because 65 < C3.
    // Without that tie-break two different strings would count as equivalent in a sorted
    // container.
    const std::string na = nfc(a);
    const std::string nb = nfc(b);
    if (na != nb)
        return na < nb;
    return a < b;
}

// ASCII letters are lowered by hand, which agrees with Unicode's default folding for them. Other
// text can change length: U+00DF folds to "ss".
std::string caseFolded(std::string_view text)
{
    if (isASCII(text)) {
        std::string result(text);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    return utf8Of(unicodeOf(validUTF8(text)).foldCase(U_FOLD_CASE_DEFAULT));
}

// Decomposing first splits a letter from its marks so the marks can be dropped: U+00C9 becomes E
// and U+0301, folds to e and U+0301, and ends as e. ASCII has no marks or width forms, so case
// folding is enough there.
std::string folded(std::string_view text)
{
    if (isASCII(text))
        return caseFolded(text);
    icu::UnicodeString decomposed = normalised(widthFolded(unicodeOf(validUTF8(text))), false);
    decomposed.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can compose nothing back, but it can produce new decomposable letters.
    decomposed = normalised(decomposed, false);
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
    }
    // Recomposes what decomposition split without being a mark, such as Hangul syllables, whose
    // jamo are letters and survive the filter.
    return utf8Of(normalised(bare, true));
}

// The list starts at 0 and ends at the text's size; an empty text gives just 0. For the ASCII text
// a CR LF b the result is 0, 1, 3, 4.
std::vector<std::size_t> characterBoundaries(std::string_view text)
{
    std::vector<std::size_t> boundaries{0};
    if (isASCII(text)) {
        // Every byte is a character of its own, except that CR LF is one.
        for (std::size_t i = 1; i <= text.size(); ++i)
            if (i == text.size() || text[i - 1] != '\r' || text[i] != '\n')
                boundaries.push_back(i);
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Making an iterator loads its rules; each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The iterator walks the UTF-8 bytes in place, so the positions it reports are byte offsets
    // and need no conversion from UTF-16.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    // The status covers creation only on a thread's first call; later calls skip the initialiser,
    // so a null iterator has to be tested separately.
    if (U_FAILURE(status) || !characters) {
        utext_close(utext);
        throw PlatformError(PlatformError::Kind::unsupported, "ICU has no character break iterator");
    }
    characters->setText(utext, status);
    for (std::int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next())
        boundaries.push_back(static_cast<std::size_t>(at));
    utext_close(utext);
    if (boundaries.back() != text.size())
        boundaries.push_back(text.size());
    return boundaries;
}

bool isControl(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool isFormat(char32_t scalar) noexcept { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

bool isWhiteSpace(char32_t scalar) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0; }

} // namespace veltrane::platform::textServices
