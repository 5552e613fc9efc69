/*
 * Turns a chosen location into bytes and back, and finds the item again after it has moved.
 * bookmarkData() makes the path absolute, reads the item's device and inode and hands both to
 * encode(). resolve() runs decode() and compares the recorded identity with what is on disk, first
 * at the path, then among the entries of other folders. encode() and decode() must agree on the
 * order and width of the fields, which put() and take() write and read byte by byte.
 */
#include "VeltraneApplicationServices/jobs/SecurityScopedBookmark.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "VeltraneApplicationServices/jobs/BinFolders.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace fs = std::filesystem;

namespace {

using Category = EngineError::Category;

// 17 + 4 + 8 + 8 + 4 = 41 bytes: everything that comes before the path.
constexpr std::size_t headerSize = securityScopedBookmark::magic.size() + 4 + 8 + 8 + 4;

template <typename Integer> void put(std::vector<std::uint8_t>& bytes, Integer value)
{
    // Lowest byte first, whatever the machine's own order: a 32-bit 1 becomes 01 00 00 00.
    for (std::size_t shift = 0; shift < sizeof(Integer) * 8; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
}

// Does no bounds check: the caller must know that sizeof(Integer) bytes remain from at, which is
// then moved past them.
template <typename Integer> Integer take(std::span<const std::uint8_t> bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < sizeof(Integer); ++index)
        value |= static_cast<std::uint64_t>(bytes[at + index]) << (index * 8);
    at += sizeof(Integer);
    return static_cast<Integer>(value);
}

std::optional<FileIdentity> identityAt(const fs::path& path, bool followLinks)
{
    struct ::stat status { };
    if ((followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return std::nullopt;
    return FileIdentity::of(status);
}

// The entry of folder that is the item itself (not a link to it); nothing when
// the folder cannot be read or holds no such entry.
std::optional<fs::path> entryWithIdentity(const fs::path& folder, const FileIdentity& identity)
{
    std::error_code error;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    // A folder that cannot be opened, or a step that fails, sets error and ends the search without
    // a throw.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        if (identityAt(entries->path(), false) == identity)
            return entries->path();
    return std::nullopt;
}

[[noreturn]] void refuseResolution()
{
    throw EngineError(Category::permissionDenied, std::string(securityScopedBookmark::resolutionRefused));
}

} // namespace

std::vector<std::uint8_t> securityScopedBookmark::encode(const Contents& contents)
{
    const std::string& path = contents.path.native();
    std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
    bytes.reserve(headerSize + path.size());
    put<std::uint32_t>(bytes, version);
    put<std::uint64_t>(bytes, static_cast<std::uint64_t>(contents.identity.device));
    put<std::uint64_t>(bytes, contents.identity.inode);
    put<std::uint32_t>(bytes, static_cast<std::uint32_t>(path.size()));
    bytes.insert(bytes.end(), path.begin(), path.end());
    return bytes;
}

std::optional<securityScopedBookmark::Contents> securityScopedBookmark::decode(std::span<const std::uint8_t> data)
{
    // The size test has to come first: it keeps the memcmp and each take() below within the data.
    if (data.size() < headerSize || std::memcmp(data.data(), magic.data(), magic.size()) != 0)
        return std::nullopt;
    std::size_t at = magic.size();
    if (take<std::uint32_t>(data, at) != version)
        return std::nullopt;
    Contents contents;
    contents.identity.device = static_cast<std::int64_t>(take<std::uint64_t>(data, at));
    contents.identity.inode = take<std::uint64_t>(data, at);
    const std::uint32_t length = take<std::uint32_t>(data, at);
    // at is 41 here and the size is at least that, so the subtraction cannot wrap. The path must
    // fill the rest exactly: with length 2, 43 bytes pass and 44 do not.
    if (length == 0 || data.size() - at != length)
        return std::nullopt;
    const std::string path(reinterpret_cast<const char*>(data.data() + at), length);
    if (path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    contents.path = path;
    return contents;
}

std::vector<std::uint8_t> securityScopedBookmark::bookmarkData(const fs::path& url)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(url, error).lexically_normal();
    // Links are followed here and again when resolve() looks at the path, so a bookmark made
    // through a link still matches through that link.
    const std::optional<FileIdentity> identity = error || url.empty() ? std::nullopt : identityAt(absolute, true);
    if (!identity)
        throw EngineError(Category::permissionDenied, std::string(creationRefused));
    // A trailing separator would make the folder's name empty.
    const fs::path path = absolute.has_filename() || absolute == absolute.root_path() ? absolute
                                                                                       : absolute.parent_path();
    return encode(Contents{path, *identity});
}

securityScopedBookmark::Resolved securityScopedBookmark::resolve(std::span<const std::uint8_t> data)
{
    const std::optional<Contents> contents = decode(data);
    if (!contents)
        refuseResolution();

    struct ::stat status { };
    const bool somethingAtPath = ::stat(contents->path.c_str(), &status) == 0;
    if (somethingAtPath && FileIdentity::of(status) == contents->identity)
        return Resolved{contents->path, false};
    if (somethingAtPath && S_ISDIR(status.st_mode))
        return Resolved{contents->path, true};

    // The old parent goes first, so an item renamed in place is found before the Bin folders are
    // tried.
    std::vector<fs::path> searched{contents->path.parent_path()};
    for (fs::path& bin : binFolders::itemFolders(contents->path, static_cast<std::uint64_t>(contents->identity.device)))
        searched.push_back(std::move(bin));
    for (const fs::path& folder : searched)
        if (std::optional<fs::path> found = entryWithIdentity(folder, contents->identity))
            return Resolved{std::move(*found), true};

    if (somethingAtPath)
        return Resolved{contents->path, true};
    refuseResolution();
}

} // namespace veltrane
