/*
 * Converts between absolute paths and file URLs, keeping the escaped text beside the decoded
 * folder and last component. fromText checks the whole path before decoding it, and appending and
 * fromJson both go through it. A last component that cannot be a file name is still held, and is
 * refused only when path() is called.
 */
#include "VeltraneApplicationServices/publishing/FileURL.h"

#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

constexpr std::string_view scheme = "file://";

// The characters a path component may carry unescaped. "/", "%", "?" and "#" are left out, so
// callers must treat the separator and escapes themselves.
bool isUnreservedOrDelimiter(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Accepts both letter cases and gives -1 for anything that is not a hexadecimal digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Folds only A to Z, so the result does not depend on the locale.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One path component with its escapes decoded; nothing for a malformed escape.
std::optional<std::string> decodeComponent(std::string_view encoded)
{
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded.push_back(encoded[i]);
            continue;
        }
        // Both digits must lie inside the component: "%4" at the end is malformed, while "%41"
        // just fits.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the code of "/".
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

// Appends a decoded path, keeping its "/" and escaping every byte outside the
// URL path alphabet.
void appendEncodedPath(std::string& text, std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : path) {
        // Plain char may be signed; without the cast, a byte above 127 could give a negative index
        // into digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || isUnreservedOrDelimiter(byte)) {
            text.push_back(c);
            continue;
        }
        // A space, 0x20, becomes "%20".
        text.push_back('%');
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
}

std::string joinedPath(const std::filesystem::path& folder, const std::string& lastComponent)
{
    std::string path = folder.native();
    // The root folder already ends in "/", and a second one must not be added.
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + lastComponent;
}

} // namespace

FileURL::FileURL(std::string text, std::filesystem::path folder, std::string lastComponent)
    : text_(std::move(text)), folder_(std::move(folder)), lastComponent_(std::move(lastComponent))
{
}

// A relative path is resolved against the current directory. The folder and last component come
// from the raw path, not from the escaped text.
FileURL FileURL::fromPath(const std::filesystem::path& path)
{
    const std::string absolute = std::filesystem::absolute(path).native();
    if (absolute.find('\0') != std::string::npos)
        throw EngineError(EngineError::Category::invalidRequest, "A file path cannot contain a NUL character.");
    std::string text(scheme);
    appendEncodedPath(text, absolute);
    const std::size_t slash = absolute.rfind('/');
    // For "/a.jpg" the slash is at 0, and the substring before it would be empty, so the root is
    // named explicitly.
    std::string folder = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    return FileURL(std::move(text), std::filesystem::path(std::move(folder)), absolute.substr(slash + 1));
}

std::optional<FileURL> FileURL::fromText(std::string_view text)
{
    // The scheme matches in any letter case, and the text is stored as given, without normalising
    // it.
    if (text.size() < scheme.size() || !equalsIgnoringASCIICase(text.substr(0, scheme.size()), scheme))
        return std::nullopt;
    const std::string_view rest = text.substr(scheme.size());
    const std::size_t pathStart = rest.find('/');
    if (pathStart == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr(0, pathStart);
    // Only an empty host or localhost means this machine; any other host is refused.
    if (!host.empty() && !equalsIgnoringASCIICase(host, "localhost"))
        return std::nullopt;
    const std::string_view encodedPath = rest.substr(pathStart);
    // Checks every byte before splitting. Both characters after "%" must be hexadecimal digits, so
    // cutting at "/" later never divides an escape.
    for (std::size_t i = 0; i < encodedPath.size(); ++i) {
        const auto c = static_cast<unsigned char>(encodedPath[i]);
        if (c == '/' || isUnreservedOrDelimiter(c))
            continue;
        if (c == '%' && i + 2 < encodedPath.size() && hexValue(encodedPath[i + 1]) >= 0 &&
            hexValue(encodedPath[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        // A query, a fragment, a stray per cent sign or a character a URL must escape.
        return std::nullopt;
    }

    std::vector<std::string> folderComponents;
    // Skips the leading "/". "/a/b%20c.jpg" yields the folder component "a" and the last component
    // "b c.jpg"; a path ending in "/" yields an empty last component.
    std::size_t start = 1;
    std::string lastComponent;
    while (true) {
        // Splitting comes before decoding, so an escaped "/" in the last component stays part of
        // that component.
        const std::size_t slash = encodedPath.find('/', start);
        std::optional<std::string> decoded = decodeComponent(
            encodedPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (!decoded)
            return std::nullopt;
        if (slash == std::string_view::npos) {
            lastComponent = std::move(*decoded);
            break;
        }
        // A NUL in a folder name is refused at once, whereas one in the last component is kept for
        // path() to reject.
        if (decoded->find('\0') != std::string::npos)
            return std::nullopt;
        folderComponents.push_back(std::move(*decoded));
        start = slash + 1;
    }
    std::string folder;
    for (const std::string& component : folderComponents) {
        folder.push_back('/');
        folder.append(component);
    }
    // No folder components means the file sits directly in the root.
    if (folder.empty())
        folder.push_back('/');
    return FileURL(std::string(text), std::filesystem::path(std::move(folder)), std::move(lastComponent));
}

FileURL FileURL::appending(std::string_view relativePath) const
{
    // Treats this URL as a folder, whether or not it ends in "/". The relative path is taken as
    // unescaped: its "/" still separates components, but a "%" in it becomes "%25".
    std::string text = text_;
    if (text.back() != '/')
        text.push_back('/');
    appendEncodedPath(text, relativePath);
    if (std::optional<FileURL> url = fromText(text))
        return std::move(*url);
    throw EngineError(EngineError::Category::invalidRequest, "The folder URL does not name a valid folder.",
                      {{"url", text_}});
}

// False for an empty component as well, which path() does accept.
bool FileURL::hasPlainLastComponent() const noexcept
{
    return !lastComponent_.empty() && lastComponent_.find('/') == std::string::npos &&
           lastComponent_.find('\0') == std::string::npos;
}

// Without the dot: "photo.tar.gz" gives "gz". A leading dot alone, as in ".hidden", or a trailing
// one, as in "name.", gives an empty extension.
std::string FileURL::pathExtension() const
{
    const std::size_t dot = lastComponent_.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == lastComponent_.size())
        return {};
    return lastComponent_.substr(dot + 1);
}

std::filesystem::path FileURL::path() const
{
    // An escaped "/" or NUL decodes into the last component. Joining it to the folder would name a
    // different file, or one the system would cut short, so it throws here.
    if (lastComponent_.find('/') != std::string::npos || lastComponent_.find('\0') != std::string::npos)
        throw EngineError(EngineError::Category::invalidRequest, "The file URL does not name a valid file.",
                          {{"url", text_}});
    return std::filesystem::path(joinedPath(folder_, lastComponent_));
}

FileURL FileURL::fromJson(const Json& value)
{
    const std::string text = json::asString(value);
    if (std::optional<FileURL> url = fromText(text))
        return std::move(*url);
    // Reached for text that fromText refuses; json::fail must not return, as no value follows it.
    json::fail("Expected a file URL with an absolute path: " + text + ".");
}

} // namespace veltrane
