/*
 * Pulls an ICC profile out of JPEG segments or a PNG chunk and reports it as absent, damaged or
 * present. The JPEG path gathers views of the segment bodies, checks their numbering and total
 * size, and only then copies them in sequence order. The PNG path inflates in two steps, using the
 * length in the profile's header to size the second. A failure on either path yields an empty
 * damaged result, so partly read bytes do not reach the caller.
 */
#include "Platform/imageio/EmbeddedProfile.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/PngChunkWalker.h"

namespace veltrane::platform {

namespace {

EmbeddedProfile damaged() { return EmbeddedProfile{EmbeddedProfile::State::damaged, {}}; }

// An ICC profile's header: its first field is the profile's whole length.
constexpr std::size_t iccHeaderLength = 132;

// Inflates into out until it holds out.size() bytes; false when the stream
// ends, fails or runs out of input before that.
bool inflateExactly(z_stream& stream, std::vector<std::uint8_t>& out, std::size_t from)
{
    // Set afresh on each call because the caller may have resized the vector, which can move its
    // storage. The input position and inflate state carry on from the previous call.
    stream.next_out = out.data() + from;
    std::size_t wanted = out.size() - from;
    while (wanted > 0) {
        // zlib counts output space in a uInt, so a large request is split into steps of at most 1
        // GiB.
        const auto step = static_cast<uInt>(std::min<std::size_t>(wanted, 1u << 30));
        stream.avail_out = step;
        const int status = inflate(&stream, Z_SYNC_FLUSH);
        const std::size_t made = step - stream.avail_out;
        wanted -= made;
        // Tested before the status, since a stream that ends exactly on the last wanted byte
        // returns Z_STREAM_END and still counts as success.
        if (wanted == 0)
            return true;
        if (status != Z_OK || made == 0)
            return false;
    }
    return true;
}

} // namespace

bool EmbeddedProfile::isJPEGSegment(std::span<const std::uint8_t> app2Body)
{
    return app2Body.size() >= jpegHeaderLength &&
           std::memcmp(app2Body.data(), jpegSignature.data(), jpegSignature.size()) == 0;
}

EmbeddedProfile EmbeddedProfile::ofJPEG(std::span<const std::uint8_t> data)
{
    std::vector<std::span<const std::uint8_t>> bodies;
    JpegSegmentWalker walker(data, {.skipFillBytes = true, .allowCutLastSegment = true, .skipStrayBytes = true});
    while (const auto segment = walker.next())
        if (segment->marker == jpegMarker::app2 && isJPEGSegment(segment->body))
            bodies.push_back(segment->body);
    return ofICCSegments(bodies);
}

EmbeddedProfile EmbeddedProfile::ofICCSegments(std::span<const std::span<const std::uint8_t>> bodies)
{
    // Each sequence number's part; a number seen twice, or a count that
    // differs from the first, breaks the run.
    std::vector<std::span<const std::uint8_t>> parts;
    std::vector<bool> seen;
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto body : bodies) {
        if (!isJPEGSegment(body))
            continue;
        const std::size_t sequence = body[jpegSignature.size()];
        const std::size_t stated = body[jpegSignature.size() + 1];
        if (count == 0) {
            if (stated == 0)
                return damaged();
            count = stated;
            parts.resize(count);
            seen.resize(count, false);
        }
        // The zero test must come before the lookup, or sequence - 1 would wrap around. With a
        // count of 3, segments numbered 2, 1, 3 are accepted in that order, while a second number
        // 2 or a 4 is damaged.
        if (stated != count || sequence == 0 || sequence > count || seen[sequence - 1])
            return damaged();
        seen[sequence - 1] = true;
        parts[sequence - 1] = body.subspan(jpegHeaderLength);
        total += parts[sequence - 1].size();
    }
    // No ICC segment at all means absent, which callers can tell from damaged.
    if (count == 0)
        return {};
    // Catches gaps the loop cannot see: with only 1 and 3 of 3 present, seen[1] is still false.
    if (std::find(seen.begin(), seen.end(), false) != seen.end() || total == 0 || total > ColourSpace::largestProfile)
        return damaged();
    EmbeddedProfile profile{State::present, {}};
    profile.bytes.reserve(total);
    for (const auto part : parts)
        profile.bytes.insert(profile.bytes.end(), part.begin(), part.end());
    return profile;
}

EmbeddedProfile EmbeddedProfile::ofPNG(std::span<const std::uint8_t> data)
{
    PngChunkWalker walker(data);
    while (const auto chunk = walker.next()) {
        if (chunk->is("IDAT") || chunk->is("IEND"))
            break;
        if (chunk->is("iCCP"))
            return ofICCPChunk(chunk->data);
    }
    return {};
}

EmbeddedProfile EmbeddedProfile::ofICCPChunk(std::span<const std::uint8_t> chunkData)
{
    // A name of 1 to 79 bytes, its terminating zero, compression method 0.
    const auto nameEnd =
        std::find(chunkData.begin(), chunkData.begin() + std::min<std::size_t>(chunkData.size(), 80), std::uint8_t{0});
    // With no zero in the first 80 bytes this comes out as 80, or as the chunk's size if that is
    // smaller. The next test refuses both, and it checks the size before it reads the method byte.
    const auto nameLength = static_cast<std::size_t>(nameEnd - chunkData.begin());
    if (nameLength == 0 || nameLength >= 80 || nameLength + 2 > chunkData.size() || chunkData[nameLength + 1] != 0)
        return damaged();
    const auto compressed = chunkData.subspan(nameLength + 2);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return damaged();
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 0xFFFFFFFFu));
    EmbeddedProfile profile{State::present, std::vector<std::uint8_t>(iccHeaderLength)};
    bool read = inflateExactly(stream, profile.bytes, 0);
    if (read) {
        const std::uint32_t declared = (std::uint32_t{profile.bytes[0]} << 24) |
                                       (std::uint32_t{profile.bytes[1]} << 16) |
                                       (std::uint32_t{profile.bytes[2]} << 8) | profile.bytes[3];
        // Checked before the resize, so a false length cannot cause a huge allocation. A declared
        // length of exactly 132 passes, and the second inflateExactly then has nothing left to
        // read and succeeds.
        read = declared >= iccHeaderLength && declared <= ColourSpace::largestProfile;
        if (read) {
            profile.bytes.resize(declared);
            read = inflateExactly(stream, profile.bytes, iccHeaderLength);
        }
    }
    // Failed reads come through here too instead of returning early, so the inflate state is
    // released.
    inflateEnd(&stream);
    return read ? profile : damaged();
}

} // namespace veltrane::platform
