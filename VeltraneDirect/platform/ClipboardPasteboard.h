#pragma once
// The system clipboard as the workspace's pasteboard: local files offered as
// a URI list, or image data offered as "image/png" or "image/tiff".

#include "VeltraneDirect/workspace/Pasteboard.h"

class QClipboard;

namespace veltrane::direct {

class ClipboardPasteboard final : public Pasteboard {
public:
    // None: the application's clipboard.
    explicit ClipboardPasteboard(QClipboard* clipboard = nullptr);

    std::vector<std::filesystem::path> fileURLs() const override;
    std::optional<std::vector<std::uint8_t>> imageData(sourceQueue::PastedImageType type) const override;

private:
    QClipboard* clipboard_;
};

} // namespace veltrane::direct
