/*
 * Tests a drag for URLs and extracts its local files, treating null data as an empty drag.
 */
#include "VeltraneDirect/platform/FileDrop.h"

#include <QMimeData>
#include <QUrl>

namespace veltrane::direct::fileDrop {

bool carriesURLs(const QMimeData* data) { return data != nullptr && data->hasUrls(); }

// Can be empty although carriesURLs() is true, as for a drag of one web address.
std::vector<std::filesystem::path> localFiles(const QMimeData* data)
{
    std::vector<std::filesystem::path> files;
    if (data == nullptr) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            files.emplace_back(url.toLocalFile().toStdString());
        }
    }
    return files;
}

} // namespace veltrane::direct::fileDrop
