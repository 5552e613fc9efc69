#pragma once
// The background-removal review's test fixtures: a workspace model whose
// analysis availability the test sets, and one red product on a light, even
// backdrop, photographed with ImageMagick or drawn into a review's preview.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

namespace veltrane::direct::testing {

// A source at /photos/<id>.jpg whose imported contents have fingerprint; read
// as a 40 × 30 JPEG unless read is false. Its number is the id's last digit.
QueuedSource isolationSource(const std::string& id, std::optional<std::string> fingerprint, bool read = true);

// A model on a hand-drained queue and a fake clock, holding sources, with
// Background Removal on; analysis is available while analysisAvailable holds.
struct IsolationHarness {
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<WorkspaceModel> model;
    bool analysisAvailable = true;

    explicit IsolationHarness(std::vector<QueuedSource> sources);
    // The model asks back through this harness: it stays where it was made.
    IsolationHarness(const IsolationHarness&) = delete;
    IsolationHarness& operator=(const IsolationHarness&) = delete;

    void setRemoval(bool on);
};

// The product photographed: a red body with a darker lid on a light, even
// backdrop, 640 × 480, written as a JPEG to path.
void makeProductPhoto(const std::filesystem::path& path);

// review with a mask and a preview source that really draws the product: a red
// square, the middle half of each side, on the backdrop's grey, side × side.
SubjectReview withDrawnProduct(SubjectReview review, std::int64_t side);

} // namespace veltrane::direct::testing
