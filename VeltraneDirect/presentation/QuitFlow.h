#pragma once
// Quitting while an export runs. Ctrl+Q, the window's close button and the
// export sheet's ask "An export is running. Stop it and quit?"; "Stop and
// Quit" stops the run as Cancel does and quits once it has ended, so no
// staging file is left behind; "Continue Exporting" (and Escape) leaves
// everything as it was. Without a run, quitting is at once. The window shows
// the question and does each step this says.

#include <string_view>

namespace veltrane::direct {

namespace quitText {
inline constexpr std::string_view question = "An export is running. Stop it and quit?";
inline constexpr std::string_view stopAndQuit = "Stop and Quit";
inline constexpr std::string_view continueExporting = "Continue Exporting";
} // namespace quitText

class QuitFlow {
public:
    // What the window does next.
    enum class Step {
        none,
        quit,
        ask,
        // Stop the run, and wait for its end.
        stopRun,
    };
    enum class Answer { stopAndQuit, continueExporting };

    // The user asks to quit. A request while the question is open or the run
    // is stopping changes nothing.
    [[nodiscard]] Step requested(bool exportRunning);
    // The question was answered; a run that ended meanwhile has nothing left to stop.
    [[nodiscard]] Step answered(Answer answer, bool exportRunning);
    // The export run ended: quits when it was stopped to quit.
    [[nodiscard]] Step exportEnded();

    [[nodiscard]] bool asking() const noexcept { return state_ == State::asking; }
    [[nodiscard]] bool stopping() const noexcept { return state_ == State::stopping; }

private:
    enum class State { idle, asking, stopping };
    State state_ = State::idle;
};

} // namespace veltrane::direct
