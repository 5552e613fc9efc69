// How long the GUI thread goes without running while the comparison viewer
// decodes a large original, and what the viewer's image cache still holds after
// preview generations overtook one another meanwhile. A timer beats every 5 ms
// on the GUI thread; the longest wait between beats is reported, during the
// decode and then with the first paint of the decoded image.
//
// veltrane-viewer-heartbeat ORIGINAL REFERENCE.png OUTPUT.jpg [GENERATIONS]
// prints one JSON object. Run it under xvfb-run (bench/viewer-vs-plain-decoders.sh).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneDirect/platform/QtMainQueue.h"
#include "VeltraneDirect/views/ComparisonViewer.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

std::vector<std::uint8_t> readAll(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double threadCpuMilliseconds()
{
    return std::chrono::duration<double, std::milli>(platform::threadProcessorClock::used()).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ORIGINAL REFERENCE.png OUTPUT.jpg [GENERATIONS]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const std::vector<std::uint8_t> reference = readAll(argv[2]);
    const std::vector<std::uint8_t> output = readAll(argv[3]);
    const int generations = argc > 4 ? std::atoi(argv[4]) : 4;

    ComparisonViewer viewer(std::make_shared<QtMainQueue>());
    viewer.resize(1280, 820);
    viewer.show();

    // The beat: the longest gap between two ticks of a 5 ms timer, and the most
    // processor time the GUI thread itself spent between two ticks. On a loaded
    // machine a gap can be long while the thread waited for a processor; the busy
    // time tells that wait from work done on the GUI thread.
    QElapsedTimer sinceTick;
    qint64 longestWhileDecoding = 0;
    qint64 longestWithFirstPaint = 0;
    double busiestWhileDecoding = 0;
    double busiestWithFirstPaint = 0;
    double lastCpu = threadCpuMilliseconds();
    bool decoding = true;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        qint64& longest = decoding ? longestWhileDecoding : longestWithFirstPaint;
        longest = std::max(longest, gap);
        const double cpu = threadCpuMilliseconds();
        double& busiest = decoding ? busiestWhileDecoding : busiestWithFirstPaint;
        busiest = std::max(busiest, cpu - lastCpu);
        lastCpu = cpu;
    });

    // Preview generations arrive one after another while the original decodes,
    // as often as the controller's 250 ms pause lets them. They are made before
    // the beat starts: in the application a render hands its bytes over, the GUI
    // thread never copies them into a preview.
    std::vector<ConversionPreview> made;
    for (int number = 1; number <= generations; ++number) {
        ConversionPreview preview;
        preview.generation = number;
        preview.result.state = OutputState::verified;
        PreparedReferenceDescription prepared;
        prepared.pixelSize = {1080, 1350};
        preview.result.preparedReference = prepared;
        preview.referencePNG = reference;
        preview.outputData = output;
        made.push_back(std::move(preview));
    }
    std::vector<std::weak_ptr<const DisplayImage>> seen;
    int generation = 0;
    QTimer previews;
    previews.setInterval(250);
    QObject::connect(&previews, &QTimer::timeout, [&] {
        if (generation == generations) {
            previews.stop();
            return;
        }
        const ConversionPreview& preview = made[static_cast<std::size_t>(generation++)];
        PreviewState state;
        state.phase = PreviewState::Phase::ready;
        state.previewGeneration = preview.generation;
        state.preparedSize = preview.result.preparedReference->pixelSize;
        viewer.setPreview(state, &preview);
    });

    QElapsedTimer decode;
    const auto finishWhenSettled = [&] {
        for (const auto* entry : {&viewer.images().reference(), &viewer.images().output(), &viewer.images().original()})
            if (entry->image)
                seen.push_back(entry->image);
        if (!decoding || viewer.images().original().status == DisplayImageCache::Status::loading)
            return;
        decoding = false;
        const qint64 decodeMilliseconds = decode.elapsed();
        // Let the first paint of the decoded original happen, then the last previews settle.
        QTimer::singleShot(400, [&, decodeMilliseconds] {
            int held = 0;
            for (const auto* entry :
                 {&viewer.images().reference(), &viewer.images().output(), &viewer.images().original()})
                held += entry->image ? 1 : 0;
            int alive = 0;
            std::vector<const DisplayImage*> distinct;
            for (const auto& weak : seen)
                if (const auto image = weak.lock();
                    image && std::find(distinct.begin(), distinct.end(), image.get()) == distinct.end()) {
                    distinct.push_back(image.get());
                    ++alive;
                }
            std::printf("{\"originalStatus\": \"%s\", \"decodeMilliseconds\": %lld, "
                        "\"longestBeatGapWhileDecodingMilliseconds\": %lld, "
                        "\"longestBeatGapWithFirstPaintMilliseconds\": %lld, "
                        "\"busiestGuiThreadWhileDecodingMilliseconds\": %.1f, "
                        "\"busiestGuiThreadWithFirstPaintMilliseconds\": %.1f, \"generationsShown\": %d, "
                        "\"imagesHeldByTheCache\": %d, \"imagesStillAlive\": %d}\n",
                        viewer.images().original().status == DisplayImageCache::Status::ready ? "ready" : "failed",
                        static_cast<long long>(decodeMilliseconds), static_cast<long long>(longestWhileDecoding),
                        static_cast<long long>(longestWithFirstPaint), busiestWhileDecoding, busiestWithFirstPaint,
                        generation, held, alive);
            QApplication::quit();
        });
    };
    Subscription watch = viewer.images().changes().observe(finishWhenSettled);

    QTimer::singleShot(200, [&] {
        lastCpu = threadCpuMilliseconds();
        sinceTick.start();
        beat.start();
        decode.start();
        previews.start();
        viewer.setSource(ComparisonViewer::Source{"s1", argv[1], {}});
        viewer.setMode(ComparisonViewer::Mode::original);
    });
    return application.exec();
}
