#pragma once
// The panels through which the user picks files and folders: the import panel
// (images and folders together, several at once), the folder chooser, and the
// panels that open and save one JSON file. Views
// ask through this interface, never QFileDialog itself, so tests script the
// answers and the window never waits in a nested event loop.
//
// Every panel is window-modal over its parent and answers once, later, on the
// GUI thread: with what was chosen, or with nothing when it was cancelled. A
// panel whose parent is destroyed first does not answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

class QWidget;

namespace veltrane::direct {

class FilePanels {
public:
    using Paths = std::vector<std::filesystem::path>;

    struct FolderRequest {
        // The panel's window title.
        QString title;
        // The text of the button that chooses.
        QString prompt;
        // The folder the panel opens in; none: the panel's own choice.
        std::optional<std::filesystem::path> start;
    };

    virtual ~FilePanels() = default;

    // Images and folders, several at once. Answers the chosen paths in the order
    // chosen, or an empty list when cancelled.
    virtual void chooseImportItems(QWidget* parent, std::function<void(Paths)> answer) = 0;
    // One folder, or none when cancelled.
    virtual void chooseFolder(QWidget* parent, const FolderRequest& request,
                              std::function<void(std::optional<std::filesystem::path>)> answer) = 0;
    // One existing JSON file to open, or none when cancelled.
    virtual void chooseJsonFileToOpen(QWidget* parent,
                                      std::function<void(std::optional<std::filesystem::path>)> answer) = 0;
    // Where to save a JSON file, first proposing proposedName: the panel asks
    // before it names a file that exists. None when cancelled.
    virtual void chooseJsonFileToSave(QWidget* parent, const QString& proposedName,
                                      std::function<void(std::optional<std::filesystem::path>)> answer) = 0;

    // The panels the application shows.
    static std::shared_ptr<FilePanels> system();
};

} // namespace veltrane::direct
