#pragma once
// Frame 0 of a source checked for damage (ImageDecoder::checkFrame0) on a
// thread of its own, so that work which does not need the verdict goes on
// meanwhile. The check answers to the cancellation of the thread that starts
// it, and its verdict is exactly checkFrame0's for the same bytes.

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Platform/imageio/SourceExtract.h"

namespace veltrane {

class BackgroundFrameCheck {
public:
    // Starts the check; the bytes are held until it ends. Where no thread can
    // be started the check is made here, before the constructor returns.
    BackgroundFrameCheck(std::string typeIdentifier, platform::SharedBytes bytes);
    // Stops a check still under way and waits for it; its verdict is dropped.
    ~BackgroundFrameCheck();
    BackgroundFrameCheck(const BackgroundFrameCheck&) = delete;
    BackgroundFrameCheck& operator=(const BackgroundFrameCheck&) = delete;

    // Waits for the check, then throws what checkFrame0 threw, if anything.
    void wait();
    // Waits for the check; what checkFrame0 threw, or null when it passed.
    [[nodiscard]] std::exception_ptr failure() noexcept;

private:
    // Passes the starting thread's cancellation on to the check's own stop.
    struct Relay {
        std::stop_source* stop;
        void operator()() const noexcept { stop->request_stop(); }
    };

    void run() noexcept;
    void join() noexcept;

    std::string type_;
    platform::SharedBytes bytes_;
    std::exception_ptr failure_;
    std::stop_source stop_;
    std::optional<std::stop_callback<Relay>> relay_;
    std::thread thread_;
};

} // namespace veltrane
