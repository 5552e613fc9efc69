/*
 * Each chooser records its request, takes the front answer of its own queue and posts it with a
 * zero-delay timer, so the callback runs from the event loop and not inside the call. The answer
 * is taken when the panel is asked for, not when it is delivered: two requests made before the
 * loop runs get the first two answers in order, and answers queued later do not reach them.
 */
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"

#include <QTimer>

namespace veltrane::direct::testing {

namespace {

// A panel answers later, and not at all once its window is gone.
template <typename Answer> void answerLater(QWidget* parent, Answer answer)
{
    // With the parent as context object, Qt drops the call if the parent is destroyed before the
    // timer fires. Without a parent there is nothing to tie it to, so the answer comes regardless.
    if (parent != nullptr) {
        QTimer::singleShot(0, parent, std::move(answer));
    } else {
        QTimer::singleShot(0, std::move(answer));
    }
}

std::optional<std::filesystem::path> next(std::deque<std::optional<std::filesystem::path>>& answers)
{
    // An exhausted script and a scripted nullopt look the same to the caller: cancelled.
    if (answers.empty()) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chosen = std::move(answers.front());
    answers.pop_front();
    return chosen;
}

} // namespace

void ScriptedFilePanels::chooseImportItems(QWidget* parent, std::function<void(Paths)> answer)
{
    requests.push_back({Request::Kind::importItems, parent, {}, {}});
    Paths chosen;
    // Import answers are lists and not optionals, so next() does not fit here; a list left empty
    // means cancelled.
    if (!importAnswers.empty()) {
        chosen = std::move(importAnswers.front());
        importAnswers.pop_front();
    }
    answerLater(parent, [answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
}

void ScriptedFilePanels::chooseFolder(QWidget* parent, const FolderRequest& request,
                                      std::function<void(std::optional<std::filesystem::path>)> answer)
{
    requests.push_back({Request::Kind::folder, parent, request, {}});
    answerLater(parent, [answer = std::move(answer), chosen = next(folderAnswers)] { answer(chosen); });
}

void ScriptedFilePanels::chooseJsonFileToOpen(QWidget* parent,
                                              std::function<void(std::optional<std::filesystem::path>)> answer)
{
    requests.push_back({Request::Kind::openJson, parent, {}, {}});
    answerLater(parent, [answer = std::move(answer), chosen = next(openJsonAnswers)] { answer(chosen); });
}

void ScriptedFilePanels::chooseJsonFileToSave(QWidget* parent, const QString& proposedName,
                                              std::function<void(std::optional<std::filesystem::path>)> answer)
{
    requests.push_back({Request::Kind::saveJson, parent, {}, proposedName});
    answerLater(parent, [answer = std::move(answer), chosen = next(saveJsonAnswers)] { answer(chosen); });
}

} // namespace veltrane::direct::testing
