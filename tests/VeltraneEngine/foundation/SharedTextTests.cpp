#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/SharedText.h"

using namespace veltrane;

namespace {

// Copies, parts and moved-from texts keep their own view of the bytes whatever
// happens to the text they came from, and compare by content.
TEST(SharedTextTests, CopiesAndPartsOutliveTheirOrigin)
{
    std::string source = "web/photo-1.jpg";
    SharedText copy;
    SharedText part;
    {
        const SharedText original(source);
        source.assign(source.size(), 'x'); // the text owns its bytes
        copy = original;
        part = original.part(4, 100);
    }
    EXPECT_EQ(copy, "web/photo-1.jpg");
    EXPECT_EQ(part, "photo-1.jpg");
    EXPECT_EQ(copy.part(copy.size() + 5, 3), "");

    SharedText moved = std::move(copy);
    EXPECT_EQ(moved, std::string("web/photo-1.jpg"));
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved-from text is empty
    copy = moved;
    const SharedText& same = copy; // self-assignment, through a reference
    copy = same;
    EXPECT_EQ(copy, moved);

    static constexpr std::string_view sentence = "A file with this name exists.";
    const SharedText constant = SharedText::constant(sentence);
    EXPECT_EQ(constant.data(), sentence.data());
    EXPECT_EQ(constant, SharedText(sentence));
    EXPECT_LT(SharedText("a"), SharedText("b"));
    EXPECT_EQ(SharedText(""), SharedText());
}

// Threads copying and dropping one text leave it whole for the last holder.
TEST(SharedTextTests, CopiesDroppedOnManyThreads)
{
    const std::string expected(100, 'p');
    auto last = std::make_unique<SharedText>(expected);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::vector<SharedText> copies(3, *last);
                EXPECT_EQ(copies.back().size(), expected.size());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const SharedText kept = *last;
    last.reset();
    EXPECT_EQ(kept, expected);
}

// Texts written side by side keep their own bytes through block changes, long and
// empty texts, the writer's end and the loss of their neighbours.
TEST(SharedTextTests, WrittenTextsKeepTheirBytes)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i)
        expected.push_back(i % 97 == 0
                               ? std::string()
                               : std::string(static_cast<std::size_t>(i % 53), 'a' + i % 26) + std::to_string(i));
    expected.push_back(std::string(300, 'L')); // more than a quarter of the block: a buffer of its own
    std::vector<SharedText> written;
    {
        SharedText::Writer writer(1024);
        for (const std::string& text : expected)
            written.push_back(writer.write(text));
    }
    for (std::size_t i = 1; i < written.size(); i += 2)
        written[i] = SharedText();
    for (std::size_t i = 0; i < written.size(); i += 2)
        EXPECT_EQ(written[i], expected[i]) << i;
    EXPECT_EQ(written.back().size(), 300u);
}

// Parts of parts, of written, owned and constant texts, empty ones included, keep
// the right bytes and their buffer after every text they came from is dropped.
TEST(SharedTextTests, PartsOfPartsKeepTheirBuffer)
{
    static constexpr std::string_view sentence = "outputs/web/photo-1.jpg";
    std::vector<SharedText> parts;
    {
        SharedText::Writer writer(64);
        writer.write("padding before");
        const SharedText written = writer.write(sentence);
        const SharedText owned(sentence);
        const SharedText constant = SharedText::constant(sentence);
        for (const SharedText* text : {&written, &owned, &constant}) {
            SharedText middle = text->part(8, 100);
            parts.push_back(middle.part(4, 7));
            parts.push_back(std::move(middle).part(4, 100).part(6, 100).part(100, 1));
            parts.push_back(text->part(0, 7).part(0, 3));
        }
    }
    const std::vector<std::string_view> expected{"photo-1", "", "out"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i], expected[i % 3]) << i;
        SharedText copy = parts[i];
        parts[i] = SharedText();
        EXPECT_EQ(copy, expected[i % 3]) << i;
    }
    EXPECT_EQ(SharedText::constant(sentence).part(12, 5).data(), sentence.data() + 12);
}

} // namespace
