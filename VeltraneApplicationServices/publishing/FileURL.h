#pragma once
// A file location as a `file://` URL. The text is kept exactly as given, so two
// URLs are equal when their texts are, never because they reach the same file;
// the decoded folder and last component are worked out once, component by
// component, so a file name keeps an encoded "/" or NUL (which no file system
// accepts and the publisher refuses) instead of being split or cut short.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

class FileURL {
public:
    // The URL of an absolute path (a relative one is taken from the working
    // folder), every byte outside the URL path alphabet percent-encoded.
    static FileURL fromPath(const std::filesystem::path& path);
    // A `file://` URL whose host is empty or "localhost" and whose path is absolute,
    // written only in URL characters and well-formed escapes, with no query or
    // fragment and no NUL in a folder; nothing for any other text.
    static std::optional<FileURL> fromText(std::string_view text);

    // This URL with a relative path appended (its "/" separate components), encoded
    // as fromPath encodes; the text of this URL is kept as it is. Throws
    // EngineError(invalidRequest) when this URL's last component holds a NUL,
    // which would then lie inside a folder.
    FileURL appending(std::string_view relativePath) const;

    const std::string& text() const noexcept { return text_; }
    // The decoded folder, without the last component.
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // The decoded last component, empty after a final "/"; may hold "/" or NUL.
    const std::string& lastComponent() const noexcept { return lastComponent_; }
    // Whether the last component can be one file name: not empty, no "/" or NUL.
    [[nodiscard]] bool hasPlainLastComponent() const noexcept;
    // What follows the last full stop of the last component; empty without one,
    // for a name that only begins with one (".profile") or ends with one.
    std::string pathExtension() const;
    // The decoded path. Throws EngineError(invalidRequest) when the last component
    // holds "/" or NUL: such a path would name another file than the URL does.
    std::filesystem::path path() const;

    // The text alone decides.
    friend bool operator==(const FileURL& a, const FileURL& b) { return a.text_ == b.text_; }

    // The text as a JSON string; reading refuses anything fromText refuses.
    Json toJson() const { return Json(text_); }
    static FileURL fromJson(const Json& value);

private:
    FileURL(std::string text, std::filesystem::path folder, std::string lastComponent);

    std::string text_;
    std::filesystem::path folder_;
    std::string lastComponent_;
};

} // namespace veltrane
