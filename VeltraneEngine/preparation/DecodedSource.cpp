/*
 * Settles at decode time whether a frame is held whole or drawn as rows, and keeps that one form
 * until prepare() uses it up. After that neither form is held.
 */
#include "VeltraneEngine/preparation/DecodedSource.h"

#include <utility>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/ImagePreparer.h"

namespace veltrane {

DecodedSource DecodedSource::decode(OpenedFrame frame, const TransformRequest& transform, const GeometryPlan& geometry,
                                    const EncoderDescriptor& encoder)
{
    // When decodeRows() gives null, control falls through to the whole decode. The frame is
    // therefore moved only there.
    if (imagePreparer::readsRowsInOrder(frame, transform, geometry, encoder))
        if (std::unique_ptr<DecodedRows> rows = ImageDecoder::decodeRows(frame))
            return DecodedSource(std::move(rows));
    return DecodedSource(ImageDecoder::decode(std::move(frame)));
}

DecodedSource::DecodedSource(DecodedImage image) : image_(std::move(image)) { }

DecodedSource::DecodedSource(std::unique_ptr<DecodedRows> rows) : rows_(std::move(rows)) { }

const DecodedImage& DecodedSource::image() const
{
    // This also throws once prepare() has taken the image.
    if (!image_)
        throw EngineError(EngineError::Category::internalFailure, "The source's pixels are read as rows, not whole.");
    return *image_;
}

std::int64_t DecodedSource::pixelBytes() const noexcept
{
    if (rows_)
        return rows_->frame().pixelBytes();
    return image_ ? image_->pixelBytes() : 0;
}

PreparedReference DecodedSource::prepare(const TransformRequest& transform, const GeometryPlan& geometry,
                                         const EncoderDescriptor& encoder)
{
    // Moved out first, so the pixels go however preparation ends.
    std::unique_ptr<DecodedRows> rows = std::move(rows_);
    // A moved-from optional still counts as holding a value, so a plain move would let a second
    // prepare() pass the check below with an emptied image. The exchange leaves image_ truly
    // empty, as the move leaves rows_ null.
    std::optional<DecodedImage> image = std::exchange(image_, std::nullopt);
    if (rows)
        return imagePreparer::prepare(*rows, transform, geometry, encoder);
    if (!image)
        throw EngineError(EngineError::Category::internalFailure, "The source's pixels were already prepared.");
    return imagePreparer::prepare(*image, transform, geometry, encoder);
}

} // namespace veltrane
