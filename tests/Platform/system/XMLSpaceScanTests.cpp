#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/system/XMLSpaceScan.h"

using namespace veltrane::platform;
using xmlSpaceScan::AlsoSkipped;

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The runs as a byte-at-a-time walk finds them.
std::size_t walkedEnd(const std::string& text, std::size_t from, AlsoSkipped also)
{
    std::size_t at = std::min(from, text.size());
    while (at < text.size() &&
           (xmlSpaceScan::isXMLSpace(static_cast<std::uint8_t>(text[at])) || (also == AlsoSkipped::nul && text[at] == 0)))
        ++at;
    return at;
}

std::size_t walkedStart(const std::string& text, std::size_t end, AlsoSkipped also)
{
    std::size_t at = std::min(end, text.size());
    while (at > 0 && (xmlSpaceScan::isXMLSpace(static_cast<std::uint8_t>(text[at - 1])) ||
                      (also == AlsoSkipped::nul && text[at - 1] == 0)))
        --at;
    return at;
}

} // namespace

// Every run length across the vector width, with the byte that ends it at each
// place in a block, from either end, each whitespace byte in the run, and NULs
// held or not: the vector scan finds what a byte-at-a-time walk finds.
TEST(XMLSpaceScan, FindsTheRunsAByteWalkFinds)
{
    const std::string ends[] = {"<", "x", std::string(1, '\0'), "\x0b", "\xa0", "\x80"};
    const char spaces[] = {' ', '\t', '\n', '\r'};
    for (const AlsoSkipped also : {AlsoSkipped::nothing, AlsoSkipped::nul})
        for (const std::string& end : ends)
            for (const char space : spaces)
                for (std::size_t lead = 0; lead < 3; ++lead)
                    for (std::size_t run = 0; run <= 70; ++run) {
                        // end, then the run, then end again: the run is found from inside it too.
                        const std::string text = std::string(lead, 'a') + end + std::string(run, space) + end;
                        for (std::size_t from = 0; from <= text.size() + 1; ++from) {
                            ASSERT_EQ(xmlSpaceScan::runEnd(bytesOf(text), from, also), walkedEnd(text, from, also))
                                << "run " << run << " from " << from << " end " << int(end[0]);
                            ASSERT_EQ(xmlSpaceScan::runStart(bytesOf(text), from, also), walkedStart(text, from, also))
                                << "run " << run << " end at " << from << " end " << int(end[0]);
                        }
                    }
}

TEST(XMLSpaceScan, RunsThatReachTheEnds)
{
    const std::string mixed = std::string(1000, ' ') + "\r\n\t" + std::string(37, '\n');
    EXPECT_EQ(xmlSpaceScan::runEnd(bytesOf(mixed), 0), mixed.size());
    EXPECT_EQ(xmlSpaceScan::runStart(bytesOf(mixed), mixed.size()), 0u);
    const std::string padded = "<x/>" + std::string(4096, ' ') + std::string(40, '\0');
    EXPECT_EQ(xmlSpaceScan::runStart(bytesOf(padded), padded.size()), padded.size());
    EXPECT_EQ(xmlSpaceScan::runStart(bytesOf(padded), padded.size(), AlsoSkipped::nul), 4u);
    EXPECT_EQ(xmlSpaceScan::runEnd(bytesOf(padded), 4, AlsoSkipped::nothing), 4100u);
    EXPECT_EQ(xmlSpaceScan::runEnd(bytesOf(padded), 4, AlsoSkipped::nul), padded.size());
    EXPECT_EQ(xmlSpaceScan::runEnd({}, 0), 0u);
    EXPECT_EQ(xmlSpaceScan::runStart({}, 0), 0u);
}
