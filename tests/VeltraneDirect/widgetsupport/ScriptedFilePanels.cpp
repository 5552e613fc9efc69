#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"

#include <QTimer>

namespace veltrane::direct::testing {

namespace {

// A panel answers later, and not at all once its window is gone.
template <typename Answer> void answerLater(QWidget* parent, Answer answer)
{
    if (parent != nullptr) {
        QTimer::singleShot(0, parent, std::move(answer));
    } else {
        QTimer::singleShot(0, std::move(answer));
    }
}

} // namespace

void ScriptedFilePanels::chooseImportItems(QWidget* parent, std::function<void(Paths)> answer)
{
    requests.push_back({Request::Kind::importItems, parent, {}});
    Paths chosen;
    if (!importAnswers.empty()) {
        chosen = std::move(importAnswers.front());
        importAnswers.pop_front();
    }
    answerLater(parent, [answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
}

void ScriptedFilePanels::chooseFolder(QWidget* parent, const FolderRequest& request,
                                      std::function<void(std::optional<std::filesystem::path>)> answer)
{
    requests.push_back({Request::Kind::folder, parent, request});
    std::optional<std::filesystem::path> chosen;
    if (!folderAnswers.empty()) {
        chosen = std::move(folderAnswers.front());
        folderAnswers.pop_front();
    }
    answerLater(parent, [answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
}

} // namespace veltrane::direct::testing
