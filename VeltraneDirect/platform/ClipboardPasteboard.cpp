/*
 * Reads the clipboard anew on each call and copies out what is wanted, so results stay valid when
 * the clipboard changes. A missing clipboard or format gives an empty list or no image.
 */
#include "VeltraneDirect/platform/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace veltrane::direct {

ClipboardPasteboard::ClipboardPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard())
{
}

std::vector<std::filesystem::path> ClipboardPasteboard::fileURLs() const
{
    std::vector<std::filesystem::path> files;
    // The clipboard owns this object and may replace it when its contents change, so the pointer
    // is not kept beyond the call.
    const QMimeData* offered = clipboard_ ? clipboard_->mimeData() : nullptr;
    if (!offered || !offered->hasUrls())
        return files;
    // Only local files count; a web address is no file to import.
    for (const QUrl& url : offered->urls())
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

std::optional<std::vector<std::uint8_t>> ClipboardPasteboard::imageData(sourceQueue::PastedImageType type) const
{
    const QMimeData* offered = clipboard_ ? clipboard_->mimeData() : nullptr;
    const QString format = type == sourceQueue::PastedImageType::png ? QStringLiteral("image/png")
                                                                     : QStringLiteral("image/tiff");
    if (!offered || !offered->hasFormat(format))
        return std::nullopt;
    // A format can be announced and still deliver no bytes; that counts as no image, so a returned
    // vector is never empty.
    const QByteArray bytes = offered->data(format);
    if (bytes.isEmpty())
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace veltrane::direct
