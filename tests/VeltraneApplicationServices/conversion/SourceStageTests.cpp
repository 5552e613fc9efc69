// How a conversion reads its source: the first read that hashes and keeps
// what the inspection needs, and the re-reads that must find the bytes that
// were hashed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const EngineError sourceChanged(EngineError::Category::sourceChanged, std::string(sourceStage::changedMessage));

} // namespace

TEST(SourceStage, ReReadsRefuseAChangedSourceAndPassReadFailuresOn)
{
    const TemporaryDirectory dir("/var/tmp");
    const fs::path path = dir / "source.png";
    writeFile(path, "original bytes");
    const FileURL source = FileURL::fromPath(path);
    const std::string digest = sourceStage::hash(source);
    EXPECT_EQ(digest, fileDigest::sha256(path));
    EXPECT_EQ(sourceStage::readUnchanged(source, digest)->size(), 14u);

    std::optional<bool> sourceUnchanged;
    const auto check = [&] {
        sourceUnchanged.reset();
        sourceStage::checkUnchanged(source, digest, sourceUnchanged);
    };
    EXPECT_FALSE(engineErrorOf(check));
    EXPECT_EQ(sourceUnchanged, true);

    // Same length, other bytes: only the digest can tell. Then longer than it
    // was when the length was taken.
    for (const std::string& changed : {"Original bytes"s, std::string(3 << 20, 'x')}) {
        writeFile(path, changed);
        EXPECT_EQ(engineErrorOf([&] { (void)sourceStage::readUnchanged(source, digest); }), sourceChanged);
        EXPECT_EQ(engineErrorOf(check), sourceChanged);
        EXPECT_EQ(sourceUnchanged, false);
    }
    // Put back, it is the source again: the check is of content, not of time.
    writeFile(path, "original bytes");
    EXPECT_FALSE(engineErrorOf(check));
    EXPECT_EQ(sourceUnchanged, true);

    fs::remove(path);
    try {
        (void)sourceStage::readUnchanged(source, digest);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // Hashing fails as fileDigest does, and nothing is recorded.
    sourceUnchanged.reset();
    EXPECT_EQ(engineErrorOf([&] { sourceStage::checkUnchanged(source, digest, sourceUnchanged); }),
              engineErrorOf([&] { (void)fileDigest::sha256(path); }));
    EXPECT_FALSE(sourceUnchanged);

    // A source swapped for a FIFO without a writer is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW((void)sourceStage::readUnchanged(source, digest), std::system_error);
}

// The re-reads for a caller that holds the bytes that were hashed end as the
// ones by digest do, whatever the file has become.
TEST(SourceStage, ReReadsAgainstTheHashedBytesEndAsReReadsByDigest)
{
    const TemporaryDirectory dir("/var/tmp");
    const fs::path path = dir / "source.jpg";
    const FileURL source = FileURL::fromPath(path);
    // Past a block of the comparison, so that a change in a later block shows.
    std::string original(3 << 20, 'a');
    original[(2 << 20) + 5] = 'b';
    const std::vector<std::uint8_t> held(original.begin(), original.end());
    writeFile(path, original);
    const std::string digest = sourceStage::hash(source);

    std::string laterBlock = original;
    laterBlock[(2 << 20) + 5] = 'c';
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"unchanged", [] {}},
        {"same length, a byte changed in a later block", [&] { writeFile(path, laterBlock); }},
        {"one byte longer", [&] { writeFile(path, original + "x"); }},
        {"one byte shorter", [&] { writeFile(path, original.substr(1)); }},
        {"empty", [&] { writeFile(path, ""); }},
        {"put back", [&] { writeFile(path, original); }},
        {"removed", [&] { fs::remove(path); }},
        {"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    // What an error is, or "none".
    const auto outcome = [](const std::function<void()>& body) -> std::string {
        try {
            body();
            return "none";
        } catch (const EngineError& error) {
            return error.toJson().dump();
        } catch (const std::system_error& error) {
            return "system error " + std::to_string(error.code().value());
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(outcome([&] { sourceStage::checkSame(source, held); }),
                  outcome([&] { (void)sourceStage::readUnchanged(source, digest); }));
        std::optional<bool> byDigest;
        std::optional<bool> byBytes;
        EXPECT_EQ(outcome([&] { sourceStage::checkUnchanged(source, held, byBytes); }),
                  outcome([&] { sourceStage::checkUnchanged(source, digest, byDigest); }));
        EXPECT_EQ(byBytes, byDigest);
    }
}

TEST(SourceStage, EmptySourceReadsAsNoBytes)
{
    const TemporaryDirectory dir("/var/tmp");
    const fs::path path = dir / "empty.jpg";
    writeFile(path, "");
    const FileURL source = FileURL::fromPath(path);
    EXPECT_TRUE(sourceStage::readUnchanged(source, sourceStage::hash(source))->empty());
}

// The first read hashes exactly what FileDigest hashes and fails exactly as it
// does; it keeps what the inspection reads, and of what is no image only the
// leading bytes the inspection refuses it by.
TEST(SourceStage, TheFirstReadHashesKeepsAnImageAndFailsAsHashingDoes)
{
    const TemporaryDirectory dir("/var/tmp");
    struct Kept {
        const char* name;
        std::string content;
        std::size_t keptBytes;
        // The memory they take: the leading bytes of what is no image take a page.
        std::uint64_t heldBytes;
    };
    const std::string pngSignature = "\x89PNG\r\n\x1a\n"s;
    const Kept kept[] = {
        {"empty", "", 0, 0},
        {"a short text", "hello", 5, 5},
        {"a long text", std::string(3 << 20, 'x'), platform::ImageSource::sniffLength, 4096},
        {"PNG bytes longer than a read block", pngSignature + std::string((1 << 20) + 3, 'p'),
         pngSignature.size() + (1 << 20) + 3, pngSignature.size() + (1 << 20) + 3},
    };
    for (const Kept& file : kept) {
        const fs::path path = dir / "source";
        writeFile(path, file.content);
        const FileURL source = FileURL::fromPath(path);
        const sourceStage::SourceRead read = sourceStage::read(source, ResourceLimits::defaults());
        EXPECT_EQ(read.digest, fileDigest::sha256(path)) << file.name;
        ASSERT_TRUE(read.extract) << file.name;
        const auto kept = read.extract->bytes().first(std::min<std::size_t>(file.keptBytes, read.extract->bytes().size()));
        EXPECT_EQ(std::string(kept.begin(), kept.end()), file.content.substr(0, file.keptBytes)) << file.name;
        EXPECT_EQ(read.extract->heldBytes(), file.heldBytes) << file.name;
    }

    const fs::path missing = dir / "missing.jpg";
    const fs::path folder = dir / "folder.jpg";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {missing, folder, fifo}) {
        const auto hashing = engineErrorOf([&] { (void)fileDigest::sha256(path); });
        ASSERT_TRUE(hashing) << path;
        EXPECT_EQ(engineErrorOf([&] { (void)sourceStage::read(FileURL::fromPath(path), ResourceLimits::defaults()); }),
                  hashing)
            << path;
    }
}

TEST(SourceStage, InspectingTheFirstReadRefusesAsTheInspectorDoes)
{
    const TemporaryDirectory dir("/var/tmp");
    const ImageInspector inspector{std::make_shared<ImageIOCodecCapabilityProvider>()};
    const fs::path path = dir / "notes.jpg";
    writeFile(path, std::string(1 << 16, 'n'));
    const FileURL source = FileURL::fromPath(path);
    const sourceStage::SourceRead read = sourceStage::read(source, ResourceLimits::defaults());
    const auto fromFile = engineErrorOf([&] { (void)inspector.inspect(path); });
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(engineErrorOf([&] { (void)sourceStage::inspect(inspector, read, source); }), fromFile);

    // Bytes that could not be held in memory.
    const sourceStage::SourceRead unheld{read.digest, nullptr, std::nullopt};
    EXPECT_EQ(engineErrorOf([&] { (void)sourceStage::inspect(inspector, unheld, source); }),
              EngineError(EngineError::Category::invalidInput, "Source file cannot be read."));
}
