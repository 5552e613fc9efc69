/*
 * Moves between idle, asking and stopping; a call that does not fit the current state returns
 * `none` and changes nothing.
 */
#include "VeltraneDirect/presentation/QuitFlow.h"

namespace veltrane::direct {

QuitFlow::Step QuitFlow::requested(bool exportRunning)
{
    if (state_ != State::idle)
        return Step::none;
    if (!exportRunning)
        return Step::quit;
    state_ = State::asking;
    return Step::ask;
}

QuitFlow::Step QuitFlow::answered(Answer answer, bool exportRunning)
{
    if (state_ != State::asking)
        return Step::none;
    if (answer == Answer::continueExporting) {
        state_ = State::idle;
        return Step::none;
    }
    // An end reported while the question was open got `none` from exportEnded, so waiting for it
    // now would never quit.
    if (!exportRunning) {
        state_ = State::idle;
        return Step::quit;
    }
    state_ = State::stopping;
    return Step::stopRun;
}

QuitFlow::Step QuitFlow::exportEnded()
{
    if (state_ != State::stopping)
        return Step::none;
    state_ = State::idle;
    return Step::quit;
}

} // namespace veltrane::direct
