#pragma once
// Separable Lanczos scaling of four-sample pixels (premultiplied RGBA, alpha
// last) in 32-bit or 16-bit (half) floating point: the stand-in for the
// platform's buffer scaling.
//
// Pixel centres map onto pixel centres, so the picture does not shift; when
// shrinking, the kernel is widened by the shrink factor so that it filters
// instead of aliasing; taps beyond an edge read the edge pixel; the weights of
// each output are normalised to sum to one. Every output is computed as a
// reference tap plus the weighted differences from it, so a constant image
// stays exactly constant.
//
// Rows are filtered horizontally into a ring of intermediate rows just tall
// enough for one vertical window, then filtered vertically: the temporary
// memory is small and is exactly what temporaryBytes() says. A source fetched
// in blocks (RowSource::fetch) is worked a block at a time over the worker
// threads, with a ring a block taller.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltrane::platform {

namespace lanczosResampler {

enum class Lobes { three = 3, five = 5 };
enum class Precision { float32, float16 };

struct SourceBuffer {
    const void* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
};
struct DestinationBuffer {
    void* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
};

// The temporary memory resample() allocates for these sizes: the filter
// tables of both axes and the ring of intermediate rows. Independent of the
// precision. No value when a size is below 1 or the amount does not fit 64 bits.
std::optional<std::int64_t> temporaryBytes(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                           std::int64_t destinationWidth, std::int64_t destinationHeight, Lobes lobes);

// Scales the whole source into the whole destination, both in the given
// precision. Throws PlatformError: invalidArgument for a size below 1, rows
// shorter than width × pixel bytes or a null buffer; outOfMemory when the
// temporary memory cannot be had. The rows are split into bands over the
// worker threads (rowBands); poll is called from each band's thread before
// its every 64 rows, and whatever it throws ends the scaling and passes
// through. The kernels are those of the best vector target Highway finds on
// this processor. Results do not depend on the number of bands.
void resample(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes, Precision precision,
              const std::function<void()>& poll = {});

// The most rows one fetch of a source read in order asks for.
inline constexpr std::int64_t fetchedRows = 64;

// A source that hands over its rows one at a time, in the buffer precision:
// readRow(y, row) fills row (width pixels) with source row y. Rows are asked
// for in rising order within each band; a row a band boundary splits is read
// by both bands. readRow is called from the bands' threads.
struct RowSource {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::function<void(std::int64_t y, std::uint8_t* row)> readRow;
    // Set for a source that cannot go back (a decoder): its rows are taken in
    // rising order, each once, in blocks of at most fetchedRows (rows no
    // filter reaches are passed over). fetch(first, count) is called on the
    // calling thread before each block; readRow then reads that block's rows,
    // from the worker threads, until the next fetch.
    std::function<void(std::int64_t first, std::int64_t count)> fetch = nullptr;
};

// resample() reading the source through readRow, so that no source-sized
// buffer need exist; the results are those of resample() on the same rows.
void resample(const RowSource& source, const DestinationBuffer& destination, Lobes lobes, Precision precision,
              const std::function<void()>& poll = {});

// A destination that takes its rows one at a time: writeRow(y, row) gets
// destination row y (width pixels in the buffer precision), from the bands'
// threads, each row once; row is only valid during the call.
struct RowSink {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::function<void(std::int64_t y, const std::uint8_t* row)> writeRow;
};

// resample() from a row source into a row sink, so that neither a
// source-sized nor a destination-sized buffer need exist; the rows handed
// over are those resample() writes.
void resample(const RowSource& source, const RowSink& destination, Lobes lobes, Precision precision,
              const std::function<void()>& poll = {});

// Opaque 8-bit pixels: red, green and blue in bytes 0 to 2 of each pixel of
// three or four bytes. A source's fourth byte is not read; a destination's
// is written as zero.
struct EightBitSource {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bytesPerPixel = 3;
    // Source row y, width pixels; called from the bands' threads, as readRow is.
    // The row need only stay valid until the same thread's next call (with
    // fetch: until the next fetch).
    std::function<const std::uint8_t*(std::int64_t y)> row;
    // As RowSource's.
    std::function<void(std::int64_t first, std::int64_t count)> fetch = nullptr;
};
struct EightBitDestination {
    void* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    int bytesPerPixel = 4;
};

// resample() in float16 for opaque 8-bit pixels, without the half-float
// rows on either side: each code is read as the half halfOfCode() gives,
// with alpha 1 (so premultiplying changes nothing), and each result is
// rounded to a half, clamped to 0…1 and rounded half up onto 0…255, which is
// what unpremultiplying by alpha 1 and packing a half row into 8 bits give.
// Throws as resample() does, and invalidArgument for a pixel of other than
// three or four bytes or a source without rows.
void resampleEightBit(const EightBitSource& source, const EightBitDestination& destination, Lobes lobes,
                      const std::function<void()>& poll = {});

// The half float (its bits) an 8-bit code is read as: code × (1 / 255) in
// single precision, rounded to the nearest half, ties to even.
std::uint16_t halfOfCode(std::uint8_t code);

// The same computation in plain scalar code, one tap after another: what the
// vector code is checked against.
void resampleReference(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes,
                       Precision precision);

} // namespace lanczosResampler

} // namespace veltrane::platform
