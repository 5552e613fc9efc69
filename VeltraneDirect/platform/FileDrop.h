#pragma once
// What a drag and drop of files carries: the window takes a drag that offers
// a URI list (text/uri-list), and imports the local files among its URLs in
// drop order; other URLs and other kinds of item are left out.

#include <filesystem>
#include <vector>

class QMimeData;

namespace veltrane::direct::fileDrop {

[[nodiscard]] bool carriesURLs(const QMimeData* data);
// The local files, in the order dropped; empty when there are none.
std::vector<std::filesystem::path> localFiles(const QMimeData* data);

} // namespace veltrane::direct::fileDrop
