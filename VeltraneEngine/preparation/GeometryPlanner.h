#pragma once
// The whole-pixel geometry of one output: which region of the upright source is
// used, what size it is resampled to, where it lies on how large a canvas.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct PixelPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;

    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;

    Json toJson() const;
    static PixelPoint fromJson(const Json& value);
};

struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    // "1000 × 500 at (100, 201)".
    std::string description() const;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;

    Json toJson() const;
    static PixelRect fromJson(const Json& value);
};

struct GeometryPlan {
    PixelSize sourceSize;
    PixelRect region;         // inside the source, each side at least 1
    PixelSize contentSize;    // the size the region is resampled to
    PixelPoint contentOrigin; // the content's top-left corner on the canvas
    PixelSize canvasSize;
    double scaleX = 1;
    double scaleY = 1;
    bool resamples = false;
    bool upscales = false;
    double anisotropy = 0; // |scaleX / scaleY − 1|

    // The plan leaves the source's geometry unchanged.
    bool isIdentity() const noexcept;

    friend bool operator==(const GeometryPlan&, const GeometryPlan&) = default;

    Json toJson() const;
    static GeometryPlan fromJson(const Json& value);
};

// Why the geometry planner refused a request, in parts: its sentence, always a
// constant, and up to three values. A planner of many outputs meets refusals often
// (every small source for a large exact size) and reads only these parts, so the
// EngineError is made only when asked for.
class GeometryRefusal {
public:
    static constexpr std::size_t maximumValues = 3;

    explicit GeometryRefusal(std::string_view message) noexcept : message_(message) { }
    GeometryRefusal(std::string_view message, std::initializer_list<std::pair<std::string_view, std::string>> values);

    std::string_view message() const noexcept { return message_; }
    // The value filed under the key, or null.
    const std::string* value(std::string_view key) const noexcept;
    // The error plan() throws: invalidRequest, the sentence, the values as its context.
    EngineError error() const;

private:
    std::string_view message_;
    std::array<std::pair<std::string_view, std::string>, maximumValues> values_;
    std::size_t count_ = 0;
};

namespace geometryPlanner {

// Plans one output for an upright source, or throws EngineError (invalidRequest) at
// the first refusal. Pure: no state, no pixels.
GeometryPlan plan(PixelSize sourceSize, const TransformRequest& request, std::int64_t maxPixelDimension);

// The same plan, or the refusal plan() would throw, returned instead of thrown.
std::variant<GeometryPlan, GeometryRefusal> attempt(PixelSize sourceSize, const TransformRequest& request,
                                                    std::int64_t maxPixelDimension);

} // namespace geometryPlanner

} // namespace veltrane

template <> struct std::hash<veltrane::PixelPoint> {
    std::size_t operator()(const veltrane::PixelPoint& point) const noexcept
    {
        return std::hash<veltrane::PixelSize>{}(veltrane::PixelSize{point.x, point.y});
    }
};

template <> struct std::hash<veltrane::PixelRect> {
    std::size_t operator()(const veltrane::PixelRect& rect) const noexcept
    {
        const std::size_t h = std::hash<veltrane::PixelSize>{}(veltrane::PixelSize{rect.x, rect.y});
        return h ^ (std::hash<veltrane::PixelSize>{}(veltrane::PixelSize{rect.width, rect.height}) +
                    0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
