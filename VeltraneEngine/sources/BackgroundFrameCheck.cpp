/*
 * Runs ImageDecoder::checkFrame0 on a second thread and holds on to whatever it threw. The
 * constructor ties the caller's cancellation to stop_ and launches run(), the sole writer of
 * failure_. Readers go through failure(), which joins first, so failure_ needs no lock.
 */
#include "VeltraneEngine/sources/BackgroundFrameCheck.h"

#include <system_error>
#include <utility>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane {

BackgroundFrameCheck::BackgroundFrameCheck(std::string typeIdentifier, platform::SharedBytes bytes)
    : type_(std::move(typeIdentifier)), bytes_(std::move(bytes))
{
    // The check's own stop, which the starting thread's cancellation requests
    // too: an abandoned check ends as a cancelled one does, unheard.
    relay_.emplace(Cancellation::current(), Relay{&stop_});
    try {
        thread_ = std::thread([this, token = stop_.get_token()] {
            const Cancellation::Scope scope(token);
            run();
        });
    } catch (const std::system_error&) {
        const Cancellation::Scope scope(stop_.get_token());
        run();
    }
}

BackgroundFrameCheck::~BackgroundFrameCheck()
{
    stop_.request_stop();
    join();
}

void BackgroundFrameCheck::run() noexcept
{
    try {
        ImageDecoder::checkFrame0(type_, *bytes_);
    } catch (...) {
        // An exception that left the thread function would end the process through std::terminate,
        // so it is kept for failure() to hand over.
        failure_ = std::current_exception();
    }
}

void BackgroundFrameCheck::join() noexcept
{
    // Not joinable after an earlier join or when run() was called inline, so repeated calls return
    // at once.
    if (thread_.joinable())
        thread_.join();
}

void BackgroundFrameCheck::wait()
{
    if (std::exception_ptr failed = failure())
        std::rethrow_exception(failed);
}

std::exception_ptr BackgroundFrameCheck::failure() noexcept
{
    join();
    return failure_;
}

} // namespace veltrane
