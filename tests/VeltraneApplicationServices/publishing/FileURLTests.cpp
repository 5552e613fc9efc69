/*
 * Pins down how the text of a file URL is accepted, decoded, built and compared. Text enters
 * through fromText, which returns nothing for what it refuses, or through fromJson, which throws
 * for the same text; fromPath goes the other way and percent-encodes a path. The text is kept
 * exactly as given, and equality works on it, while folder, lastComponent and pathExtension give
 * decoded views. A URL can therefore be well formed and still name no single file, a case that
 * path() refuses by throwing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;
namespace fs = std::filesystem;

TEST(FileURL, ReadsOnlyLocalFileURLsWithAnAbsolutePath)
{
    struct Row {
        std::string text;
        // Folder and last component when the text reads; nothing when it is refused.
        std::optional<std::pair<std::string, std::string>> decoded;
    };
    // The text is split at its last literal slash and the two sides are decoded afterwards. So
    // "/photos/a%2Fb.jpg" has the last component "a/b.jpg" in the folder /photos, while
    // "/a%2Fb/c.jpg" has the folder /a/b. An encoded zero byte is accepted in the last component
    // but refuses the whole text when it is in the folder.
    const Row rows[] = {
        {"file:///photos/a.jpg", std::pair{"/photos", "a.jpg"}},
        {"file://localhost/photos/a.jpg", std::pair{"/photos", "a.jpg"}},
        {"FILE://LocalHost/photos/a.jpg", std::pair{"/photos", "a.jpg"}},
        {"file:///a.jpg", std::pair{"/", "a.jpg"}},
        {"file:///photos/", std::pair{"/photos", ""}},
        {"file:///", std::pair{"/", ""}},
        {"file:///my%20photos/caf%C3%A9%25.jpg", std::pair{"/my photos", "caf\xC3\xA9%.jpg"}},
        {"file:///a%2Fb/c.jpg", std::pair{"/a/b", "c.jpg"}},
        {"file:///photos/a%2Fb.jpg", std::pair{"/photos", "a/b.jpg"}},
        {"file:///photos/a%00.jpg", std::pair{"/photos", std::string("a\0.jpg", 6)}},
        {"file:///x/(1)+$&,;=:@!~'*.jpg", std::pair{"/x", "(1)+$&,;=:@!~'*.jpg"}},
        {"file:///photos%00/a.jpg", std::nullopt},
        {"file://server/photos/a.jpg", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:photos/a.jpg", std::nullopt},
        {"file:/photos/a.jpg", std::nullopt},
        {"http://localhost/a.jpg", std::nullopt},
        {"/photos/a.jpg", std::nullopt},
        {"", std::nullopt},
        {"file:///photos/a.jpg?x=1", std::nullopt},
        {"file:///photos/a.jpg#top", std::nullopt},
        {"file:///photos/a b.jpg", std::nullopt},
        {"file:///photos/a%2.jpg", std::nullopt},
        {"file:///photos/a%zz.jpg", std::nullopt},
        {"file:///photos/a.jpg%", std::nullopt},
        {"file:///caf\xC3\xA9.jpg", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<FileURL> url = FileURL::fromText(row.text);
        // ASSERT ends the test on a mismatch, so the code below never dereferences an empty
        // optional.
        ASSERT_EQ(url.has_value(), row.decoded.has_value());
        if (!url) {
            // Both ways in must refuse the same texts; they differ in how they report it.
            EXPECT_THROW(FileURL::fromJson(Json(row.text)), JsonDecodingError);
            continue;
        }
        EXPECT_EQ(url->text(), row.text);
        EXPECT_EQ(url->folder(), fs::path(row.decoded->first));
        EXPECT_EQ(url->lastComponent(), row.decoded->second);
        EXPECT_EQ(FileURL::fromJson(url->toJson()), *url);
    }
    EXPECT_THROW(FileURL::fromJson(Json(5)), JsonDecodingError);
}

TEST(FileURL, PathsAreEncodedAndReadBackUnchanged)
{
    // The name with the byte FF is not valid UTF-8. Encoding must go byte by byte to bring such a
    // name back unchanged.
    const std::string names[] = {"/photos/a.jpg", "/my photos/100%/caf\xC3\xA9 #1?.jpg", "/a.jpg",
                                 "/bytes/\xFF\x01[x]{y}.png", "/exports/"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const FileURL url = FileURL::fromPath(name);
        EXPECT_TRUE(url.text().starts_with("file:///"));
        for (const char c : url.text().substr(7))
            EXPECT_TRUE(c > ' ' && c < 0x7F && std::string_view("?#[]{} \"").find(c) == std::string_view::npos)
                << url.text();
        const std::optional<FileURL> read = FileURL::fromText(url.text());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, url);
        EXPECT_EQ(read->folder(), url.folder());
        EXPECT_EQ(read->lastComponent(), url.lastComponent());
        EXPECT_EQ(read->path(), fs::path(name));
    }
    // The percent sign must itself become %25, since fromText refuses a bare one as a broken
    // escape.
    EXPECT_EQ(FileURL::fromPath("/my photos/a%.jpg").text(), "file:///my%20photos/a%25.jpg");
    EXPECT_EQ(FileURL::fromPath("relative.jpg").path(), fs::current_path() / "relative.jpg");
    // The explicit length 9 keeps the zero byte in the string; a plain literal would end at "/a".
    EXPECT_THROW(FileURL::fromPath(std::string("/a\0/b.jpg", 9)), EngineError);
}

TEST(FileURL, EqualityComparesTheTextNotTheFile)
{
    const FileURL plain = *FileURL::fromText("file:///photos/a.jpg");
    EXPECT_EQ(plain, FileURL::fromPath("/photos/a.jpg"));
    // Unequal URLs may still name one file: %61 is the letter a, and the others differ in host,
    // slashes or capitals.
    for (const char* sameFile :
         {"file://localhost/photos/a.jpg", "file:///photos/%61.jpg", "file:///photos//a.jpg", "FILE:///photos/a.jpg"}) {
        const FileURL other = *FileURL::fromText(sameFile);
        EXPECT_NE(other, plain) << sameFile;
    }
}

TEST(FileURL, ANameThatIsNoSingleFileGivesNoPath)
{
    for (const char* text : {"file:///photos/a%2Fb.jpg", "file:///photos/a%00b.jpg"}) {
        SCOPED_TRACE(text);
        const FileURL url = *FileURL::fromText(text);
        EXPECT_FALSE(url.hasPlainLastComponent());
        try {
            (void)url.path();
            // Reached only when path() returned instead of throwing.
            ADD_FAILURE() << "a path was formed";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), EngineError::Category::invalidRequest);
            EXPECT_EQ(error.context().at("url"), text);
        }
    }
    // An empty last component is not plain either, though the URL reads well.
    EXPECT_FALSE(FileURL::fromText("file:///photos/")->hasPlainLastComponent());
    EXPECT_TRUE(FileURL::fromText("file:///photos/a%20b.jpg")->hasPlainLastComponent());
}

TEST(FileURL, PathExtensionOfTheLastComponent)
{
    // A full stop at the start or the end of the name gives no extension, and one in the folder is
    // ignored. Escapes are decoded first: "a%2Eweb%70" is a.webp.
    const std::pair<const char*, const char*> rows[] = {
        {"file:///p/IMG.JPEG", "JPEG"},   {"file:///p/a.b.png", "png"}, {"file:///p/noext", ""},
        {"file:///p/.profile", ""},       {"file:///p/trailing.", ""},  {"file:///p.d/name", ""},
        {"file:///p/a%2Eweb%70", "webp"},
    };
    for (const auto& [text, extension] : rows)
        EXPECT_EQ(FileURL::fromText(text)->pathExtension(), extension) << text;
}

TEST(FileURL, AppendingARelativePathKeepsTheFolderText)
{
    // Only the relative part is encoded; the folder's text stays as it was, including localhost
    // and its %20. One slash joins the two whether or not the folder's text ends with one.
    const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
        {"file:///Exports", "photos/beach.jpg", "file:///Exports/photos/beach.jpg", "/Exports/photos/beach.jpg"},
        {"file://localhost/Exports/", "a b.jpg", "file://localhost/Exports/a%20b.jpg", "/Exports/a b.jpg"},
        {"file:///My%20Exports", "caf\xC3\xA9/#1.png", "file:///My%20Exports/caf%C3%A9/%231.png",
         "/My Exports/caf\xC3\xA9/#1.png"},
    };
    for (const auto& [folder, relative, text, path] : rows) {
        const FileURL appended = FileURL::fromText(folder)->appending(relative);
        EXPECT_EQ(appended.text(), text);
        EXPECT_EQ(appended.path(), fs::path(path));
    }
    // The zero byte is accepted while it sits in the last component, but appending would turn that
    // component into a folder, so it throws.
    EXPECT_THROW((void)FileURL::fromText("file:///Exports%00")->appending("a.jpg"), EngineError);
}
