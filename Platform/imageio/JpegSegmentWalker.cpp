/*
 * Steps through JPEG marker segments by their stored lengths, over bytes it refers to without
 * copying. Each call to next() first passes whatever the rules let it skip, then checks marker and
 * length, and either gives a segment and moves beyond it or records why it stopped. A stop is
 * final. Where the rules let the walk go through scans, skipEntropyCodedData finds the marker at
 * which segments resume.
 */
#include "Platform/imageio/JpegSegmentWalker.h"

#include <algorithm>
#include <cstring>

namespace veltrane::platform {

namespace {
// One count per thread, so walks on other threads neither race with it nor add to it.
thread_local std::uint64_t segmentsGiven = 0;
} // namespace

std::uint64_t JpegSegmentWalker::segmentsGivenOnThisThread() noexcept { return segmentsGiven; }

JpegSegmentWalker::JpegSegmentWalker(std::span<const std::uint8_t> bytes, JpegWalkRules rules, std::size_t start)
    : bytes_(bytes), rules_(rules), position_(start)
{
}

std::optional<JpegSegment> JpegSegmentWalker::next()
{
    if (stop_ != Stop::walking)
        return std::nullopt;
    const std::size_t size = bytes_.size();
    const auto stopHere = [this](Stop why) -> std::optional<JpegSegment> {
        stop_ = why;
        return std::nullopt;
    };
    if (rules_.skipStrayBytes) {
        // As libjpeg's search for the next marker: anything up to 0xFF, then
        // fill, and 0xFF 0x00 is no marker either.
        while (position_ < size) {
            if (bytes_[position_] != 0xFF) {
                const void* hit = std::memchr(bytes_.data() + position_, 0xFF, size - position_);
                const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes_.data()) : size;
                strayBytes_ += at - position_;
                position_ = at;
                continue;
            }
            std::size_t next = position_ + 1;
            while (next < size && bytes_[next] == 0xFF)
                ++next;
            // The whole run counts as stray: 0xFF 0xFF 0x00 adds three.
            if (next < size && bytes_[next] == 0x00) {
                strayBytes_ += next + 1 - position_;
                position_ = next + 1;
                continue;
            }
            // Restart and TEM markers have no length; libjpeg reads on after them.
            if (next < size && (bytes_[next] == 0x01 || (bytes_[next] >= 0xD0 && bytes_[next] <= 0xD7))) {
                position_ = next + 1;
                continue;
            }
            // Backs up to the last 0xFF of the run, so that it and the marker code form the pair
            // read below.
            if (next < size)
                position_ = next - 1; // fill bytes before the marker too
            break;
        }
    }
    if (rules_.skipFillBytes) {
        while (position_ < size && size - position_ >= 2 && bytes_[position_] == 0xFF && bytes_[position_ + 1] == 0xFF)
            ++position_;
    }
    // The position can lie past the data after a cut segment; comparing first keeps the unsigned
    // subtraction from wrapping.
    if (position_ > size || size - position_ < 2)
        return stopHere(Stop::endOfData);
    if (bytes_[position_] != 0xFF)
        return stopHere(Stop::notAMarker);
    const std::uint8_t marker = bytes_[position_ + 1];
    // Tested before the four-byte check, because this marker has no length and may be the last two
    // bytes.
    if (marker == jpegMarker::endOfImage && rules_.stopAtEndOfImage)
        return stopHere(Stop::endOfImage);
    if (size - position_ < 4)
        return stopHere(Stop::shortHeader);
    if (marker == jpegMarker::startOfScan && rules_.stopAtScan)
        return stopHere(Stop::startOfScan);
    // High byte first, counting itself: 0x00 0x43 is 67, which leaves a body of 65 bytes.
    const std::size_t length = (std::size_t{bytes_[position_ + 2]} << 8) | bytes_[position_ + 3];
    if (length < 2) {
        // libjpeg reads an application segment or comment with a bogus length
        // as empty and looks for the next marker right after the length.
        if (!rules_.skipStrayBytes || !(jpegMarker::isApplication(marker) || marker == jpegMarker::comment))
            return stopHere(Stop::lengthBelowTwo);
        // The length is given as 2, not as stored, so that end() agrees with the position after
        // the four bytes.
        const JpegSegment segment{position_, marker, 2, bytes_.subspan(position_ + 4, 0)};
        position_ += 4;
        ++segmentsGiven;
        return segment;
    }
    const std::size_t offset = position_;
    const std::size_t end = offset + 2 + length;
    if (end > size && !rules_.allowCutLastSegment)
        return stopHere(Stop::pastTheEnd);
    const JpegSegment segment{offset, marker, length, bytes_.subspan(offset + 4, std::min(end, size) - (offset + 4))};
    // After a cut segment this lies past the data, so the next call stops with endOfData.
    position_ = end;
    ++segmentsGiven;
    // Coded data has no length field, so its end has to be searched for.
    if (marker == jpegMarker::startOfScan)
        position_ = skipEntropyCodedData(bytes_, std::min(end, size));
    return segment;
}

std::size_t JpegSegmentWalker::skipEntropyCodedData(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint8_t* begin = bytes.data();
    const std::size_t size = bytes.size();
    while (offset < size) {
        const void* hit = std::memchr(begin + offset, 0xFF, size - offset);
        if (!hit)
            return size;
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - begin);
        std::size_t next = at + 1;
        while (next < size && begin[next] == 0xFF)
            ++next; // fill bytes before a marker
        if (next >= size)
            return size;
        const std::uint8_t code = begin[next];
        // A 0xFF within coded data is stored as 0xFF 0x00, and restart markers lie inside the
        // scan, so neither ends it.
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
            offset = next + 1;
            continue;
        }
        // The last 0xFF before the code: for 0xFF 0xFF 0xD9 at offset 10 this is 11.
        return next - 1;
    }
    return size;
}

} // namespace veltrane::platform
