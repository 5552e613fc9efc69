#pragma once
// What the vision service found in one image: whether a subject could be
// isolated, its mask (one coverage byte per pixel), the mask's statistics and
// the salient rectangles in pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"

namespace veltrane {

struct SubjectAnalysis {
    // The outcome of the foreground-mask step.
    class Isolation {
    public:
        enum class Case { isolated, unavailable, failed, noSubject };

        static Isolation isolated(std::int64_t instances) { return Isolation(Case::isolated, instances, {}); }
        static Isolation unavailable(std::string message)
        {
            return Isolation(Case::unavailable, 0, std::move(message));
        }
        static Isolation failed(std::string message) { return Isolation(Case::failed, 0, std::move(message)); }
        static Isolation noSubject() { return Isolation(Case::noSubject, 0, {}); }

        Case kind() const noexcept { return kind_; }
        // The instance count of isolated; 0 otherwise.
        std::int64_t instances() const noexcept { return instances_; }
        // The complete message of unavailable and failed; empty otherwise.
        const std::string& message() const noexcept { return message_; }

        friend bool operator==(const Isolation&, const Isolation&) = default;

        // One key, the case name: {"isolated":{"instances":1}}, {"failed":"…"},
        // {"unavailable":"…"}, {"noSubject":{}}.
        Json toJson() const;

    private:
        Isolation(Case kind, std::int64_t instances, std::string message)
            : kind_(kind), instances_(instances), message_(std::move(message))
        {
        }
        Case kind_;
        std::int64_t instances_;
        std::string message_;
    };

    struct MaskStatistics {
        double coverage = 0;
        double softFraction = 0;
        std::optional<PixelRect> subjectBounds;
        bool touchesEdge = false;

        MaskStatistics() = default;
        // One pass over width × height bytes in row order, polling cancellation
        // every 32 rows. Throws EngineError(invalidRequest) when the bytes do not
        // hold width × height values, cancelled when the task is cancelled.
        MaskStatistics(std::span<const std::uint8_t> mask, std::int64_t width, std::int64_t height);

        friend bool operator==(const MaskStatistics&, const MaskStatistics&) = default;

        Json toJson() const;
        static MaskStatistics fromJson(const Json& value);
    };

    struct Seconds {
        double mask = 0;
        double saliency = 0;
    };

    PixelSize imageSize;
    Isolation isolation = Isolation::noSubject();
    // Rows from the top, width × height bytes; present exactly when isolated.
    std::optional<std::vector<std::uint8_t>> mask;
    std::optional<MaskStatistics> maskStatistics;
    std::vector<PixelRect> attention;
    std::vector<PixelRect> objects;
    Seconds seconds;
    // Of what the image's own alpha shows (summed alpha), the share the mask
    // leaves out; present with the mask when some pixel of the image is fully
    // transparent, since only then does the alpha outline anything.
    std::optional<double> alphaSubjectLeftOut;
    // Of the pixels the vision service was sure belong to the subject, the
    // share the mask leaves out; present with the mask when the service says.
    std::optional<double> sureSubjectLeftOut;

    // What a subject-aware crop centres on: the mask's bounds, else the union of
    // the objectness rectangles, else the union of the attention rectangles.
    std::optional<PixelRect> subjectRegion() const;
};

} // namespace veltrane
