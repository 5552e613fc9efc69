// The damage check made on a thread of its own: it answers to the
// cancellation of the thread that started it. (Its verdicts on damaged data
// are held to every other decode's in JpegDamageTests.)

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/BackgroundFrameCheck.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;

TEST(BackgroundFrameCheck, AnswersToTheCancellationOfTheThreadThatStartedIt)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixture";
    const TemporaryDirectory directory;
    const std::string text = readFile(makeImage(directory / "photo.jpg", "-size 640x480 plasma:fractal -quality 90"));
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());

    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "started after a stop" : "started with no stop");
        std::stop_source stop;
        if (stopped)
            stop.request_stop();
        std::optional<BackgroundFrameCheck> check;
        {
            const Cancellation::Scope scope(stop.get_token());
            check.emplace("public.jpeg", bytes);
        }
        // Only the token the check started under counts, not the waiting thread's.
        try {
            check->wait();
            EXPECT_FALSE(stopped);
        } catch (const EngineError& error) {
            EXPECT_TRUE(stopped) << error.message();
            EXPECT_EQ(error.category(), EngineError::Category::cancelled);
        }
    }
}
