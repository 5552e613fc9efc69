#pragma once
// File panels whose answers a test writes beforehand. Each request is recorded
// and answered from the script, later on the event loop as a real panel would
// answer; an unscripted request answers as a cancelled panel.

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "VeltraneDirect/platform/FilePanels.h"

namespace veltrane::direct::testing {

class ScriptedFilePanels final : public FilePanels {
public:
    struct Request {
        enum class Kind { importItems, folder, openJson, saveJson };
        Kind kind = Kind::importItems;
        QPointer<QWidget> parent;
        FolderRequest folder;
        // The save panel's proposed name.
        QString proposedName;
    };

    // The next import panel's choice (empty: cancelled).
    std::deque<Paths> importAnswers;
    // The next folder chooser's choice (none: cancelled).
    std::deque<std::optional<std::filesystem::path>> folderAnswers;
    // The next JSON open or save panel's choice (none: cancelled).
    std::deque<std::optional<std::filesystem::path>> openJsonAnswers;
    std::deque<std::optional<std::filesystem::path>> saveJsonAnswers;
    std::vector<Request> requests;

    void chooseImportItems(QWidget* parent, std::function<void(Paths)> answer) override;
    void chooseFolder(QWidget* parent, const FolderRequest& request,
                      std::function<void(std::optional<std::filesystem::path>)> answer) override;
    void chooseJsonFileToOpen(QWidget* parent,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override;
    void chooseJsonFileToSave(QWidget* parent, const QString& proposedName,
                              std::function<void(std::optional<std::filesystem::path>)> answer) override;
};

} // namespace veltrane::direct::testing
