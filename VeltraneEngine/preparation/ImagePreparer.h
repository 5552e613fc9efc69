#pragma once
// Turns a decoded source into the prepared reference every encoder encodes and
// verification compares against: carries out the planned geometry, applies the
// colour, bit-depth, background and transparency rules to the decoded pixels and
// records every step, interpretation and loss.
//
// Three routes: exact (the decoded image itself), integer (the region converted
// straight into an integer raster), floating point (a premultiplied working
// buffer in an extended-range space, where colour conversion, the gamut
// measurement and resampling happen).
//
// The pixels come from the whole decoded image, or, where nothing before the
// pixel work depends on a pixel and the reference is a new raster, row by row
// from the decoder: the same reference, without the whole decoded image. A
// region's transparency is then searched on its rows as they pass.

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::imagePreparer {

// Returns the reference or throws EngineError; keeps no state between calls.
PreparedReference prepare(const DecodedImage& decoded, const TransformRequest& transform, const GeometryPlan& geometry,
                          const EncoderDescriptor& encoder);

// Whether preparing the source can read its rows from the decoder in reading
// order, decided on its inspection before anything is decoded; the working
// memory is estimated for the path this chooses. The source's format has a
// row decoder, it is not turned, has whole-byte integer samples (floating
// point is searched for extended range first), needs no subject isolation
// (which reads the whole image first), every decision before the pixel work
// passes, and the reference is a new raster rather than the decoded image
// itself. With an alpha channel, all of that must hold whether or not the
// region has transparent pixels, which is found only as the rows pass.
[[nodiscard]] bool readsRowsInOrder(const SourceInspection& inspection, OrientationPolicy policy,
                                    const TransformRequest& transform, const GeometryPlan& geometry,
                                    const EncoderDescriptor& encoder);

// The same for an opened frame: its inspection's answer, where the frame's
// decoded form bears it out (otherwise it is decoded whole).
[[nodiscard]] bool readsRowsInOrder(const OpenedFrame& frame, const TransformRequest& transform,
                                    const GeometryPlan& geometry, const EncoderDescriptor& encoder);

// The reference prepare() makes of the same frame decoded whole, byte for byte,
// from its rows (for a frame readsRowsInOrder admits). The rows are finished
// before it returns. Where preparation fails while the rows are not finished,
// they are read to the end first, so that a damaged source fails with the
// decoder's error, as it does when decoded before preparation.
PreparedReference prepare(DecodedRows& rows, const TransformRequest& transform, const GeometryPlan& geometry,
                          const EncoderDescriptor& encoder);

} // namespace veltrane::imagePreparer
