#pragma once
// Frame 0 of an opened source as preparation reads it: its rows straight from
// the decoder where preparation needs only a region in reading order, so that
// the whole decoded image never exists, and otherwise the whole decoded image.
// Every caller that prepares a source chooses here, so a conversion, a preview
// and the benchmarks hold the same pixels at the same time.

#include <cstdint>
#include <memory>
#include <optional>

#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane {

class DecodedSource {
public:
    // Opens the pixels of the frame for preparing with the transform, geometry
    // and encoder given; throws as ImageDecoder::decode does. Rows are taken
    // where imagePreparer::readsRowsInOrder admits the frame (the same verdict
    // the working-memory estimate follows; never with a subject mask, whose
    // isolation reads the whole image first) and the decoder streams its
    // format; the decoding then happens while it is prepared.
    static DecodedSource decode(OpenedFrame frame, const TransformRequest& transform, const GeometryPlan& geometry,
                                const EncoderDescriptor& encoder);

    // A whole decoded image (one made from another, such as a masked source).
    explicit DecodedSource(DecodedImage image);

    // Whether the rows are read as they are prepared (no whole image).
    [[nodiscard]] bool streams() const noexcept { return rows_ != nullptr; }
    // The whole decoded image; only where the source does not stream.
    const DecodedImage& image() const;
    // Bytes of the decoded frame, whether or not it is held whole.
    std::int64_t pixelBytes() const noexcept;

    // imagePreparer::prepare on the pixels, which are let go once it returns
    // or throws: a streamed source can be prepared once.
    PreparedReference prepare(const TransformRequest& transform, const GeometryPlan& geometry,
                              const EncoderDescriptor& encoder);

private:
    explicit DecodedSource(std::unique_ptr<DecodedRows> rows);

    std::unique_ptr<DecodedRows> rows_;
    std::optional<DecodedImage> image_;
};

} // namespace veltrane
