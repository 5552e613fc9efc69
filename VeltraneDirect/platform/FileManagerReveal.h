#pragma once
// "Show in File Manager": a file manager window that selects the given items,
// each inside its parent folder. The desktop's file manager is asked over the
// session bus (org.freedesktop.FileManager1.ShowItems); when none answers, the
// first item's parent folder is opened instead. Never a shell command line.
// Views ask through this interface, so tests record what would be shown.

#include <filesystem>
#include <memory>
#include <vector>

namespace veltrane::direct {

class FileManagerReveal {
public:
    virtual ~FileManagerReveal() = default;

    // Returns at once; the file manager answers later, or the fallback opens.
    virtual void showItems(const std::vector<std::filesystem::path>& items) = 0;

    // The desktop's file manager.
    static std::shared_ptr<FileManagerReveal> system();
};

} // namespace veltrane::direct
