#pragma once
// What the workspace reads of the clipboard: the local files it offers, or image
// data of one of the two types a paste saves. The window passes the system
// clipboard; tests pass a made-up one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "VeltraneDirect/workspace/SourceQueue.h"

namespace veltrane::direct {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // The local files offered, in order; empty when none is offered.
    virtual std::vector<std::filesystem::path> fileURLs() const = 0;
    // The image data of that type; none when it is not offered.
    virtual std::optional<std::vector<std::uint8_t>> imageData(sourceQueue::PastedImageType type) const = 0;
};

} // namespace veltrane::direct
