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
// memory is small and is exactly what temporaryBytes() says.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltrane::platform {

class LanczosResampler {
public:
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
    static std::optional<std::int64_t> temporaryBytes(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                      std::int64_t destinationWidth, std::int64_t destinationHeight,
                                                      Lobes lobes);

    // Scales the whole source into the whole destination, both in the given
    // precision. Throws PlatformError: invalidArgument for a size below 1, rows
    // shorter than width × pixel bytes or a null buffer; outOfMemory when the
    // temporary memory cannot be had. The rows are split into bands over the
    // worker threads (RowBands); poll is called from each band's thread before
    // its every 64 rows, and whatever it throws ends the scaling and passes
    // through. The kernels are those of the best vector target Highway finds on
    // this processor. Results do not depend on the number of bands.
    static void resample(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes,
                         Precision precision, const std::function<void()>& poll = {});

    // A source that hands over its rows one at a time, in the buffer precision:
    // readRow(y, row) fills row (width pixels) with source row y. Rows are asked
    // for in rising order within each band; a row a band boundary splits is read
    // by both bands. readRow is called from the bands' threads.
    struct RowSource {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::function<void(std::int64_t y, std::uint8_t* row)> readRow;
    };

    // resample() reading the source through readRow, so that no source-sized
    // buffer need exist; the results are those of resample() on the same rows.
    static void resample(const RowSource& source, const DestinationBuffer& destination, Lobes lobes,
                         Precision precision, const std::function<void()>& poll = {});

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
    static void resample(const RowSource& source, const RowSink& destination, Lobes lobes, Precision precision,
                         const std::function<void()>& poll = {});

    // The same computation in plain scalar code, one tap after another: what the
    // vector code is checked against.
    static void resampleReference(const SourceBuffer& source, const DestinationBuffer& destination, Lobes lobes,
                                  Precision precision);
};

} // namespace veltrane::platform
