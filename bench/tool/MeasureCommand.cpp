// veltrane-bench measure: the quality measurement of a candidate file against a
// reference file, both decoded as stored, with the time of each phase; optionally
// the two images' comparison planes written as yuv444p files.
// veltrane-bench ssim-planes: the structural-similarity window means of such
// files, frame by frame, for the side-by-side run with ffmpeg's ssim filter.

#include <barrier>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using platform::MonotonicClock;

// With preserveTag the orientation tag is kept but not applied, so the pixels of both files are
// compared in their stored order.
DecodedImage decodeAsStored(const std::string& file)
{
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    return decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::preserveTag);
}

// Writes luma, cb and cr one after another without a header, the layout runSSIMPlanes reads. An
// existing file is overwritten.
void writePlanes(const qualityMetrics::Planes& planes, const std::filesystem::path& file)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto* plane : {&planes.luma, &planes.cb, &planes.cr})
        out.write(reinterpret_cast<const char*>(plane->data()), static_cast<std::streamsize>(plane->size()));
    // A failed open or write leaves the stream in its failed state, so one test after the loop
    // covers the three planes.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

int printError(const EngineError& error)
{
    std::cout << Json{{"error", error.toJson()}}.dump(2) << "\n";
    return 1;
}

// REF CAND [--planes-out DIR] [--prepared] [--repeat N] [--threads N]
int runMeasure(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    std::string planesOut;
    bool prepared = false;
    // Smaller values are raised to 1: "--repeat 0" measures once, and one thread means the calling
    // thread alone, without workers.
    int repeat = 1, threads = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--planes-out" && i + 1 < arguments.size())
            planesOut = arguments[++i];
        else if (a == "--prepared")
            prepared = true;
        else if (a == "--repeat" && i + 1 < arguments.size())
            repeat = std::max(1, std::stoi(arguments[++i]));
        else if (a == "--threads" && i + 1 < arguments.size())
            threads = std::max(1, std::stoi(arguments[++i]));
        else
            files.push_back(a);
    }
    // Unrecognised options are collected as file names, as is an option missing its value, so "A B
    // --repeat" counts three names and ends here.
    if (files.size() != 2) {
        std::cerr << "usage: veltrane-bench measure REF CAND [--planes-out DIR] [--prepared] [--repeat N] "
                     "[--threads N]\n";
        return 2;
    }
    try {
        auto start = MonotonicClock::now();
        const DecodedImage reference = decodeAsStored(files[0]);
        const DecodedImage candidate = decodeAsStored(files[1]);
        const double decodeSeconds = MonotonicClock::secondsSince(start);

        // Prepared once, ahead of the rounds; its cost is in neither the "decode" nor the
        // "measure" time. Without --prepared it stays null and measureOnce doesn't touch it.
        std::shared_ptr<const qualityMetrics::Reference> preparedReference;
        if (prepared)
            preparedReference =
                qualityMetrics::Reference::prepare(reference.image, qualityMetrics::Reference::Use::manyCandidates);
        QualityMeasurements measurements;
        qualityMetrics::PhaseTimes times;
        double measureSeconds = 0;
        // Independent measurements of the same pair on several threads at once: the
        // throughput of parallel conversions. The same threads serve every round, so
        // later rounds find their kept blocks as the single thread's rounds do.
        auto measureOnce = [&](qualityMetrics::PhaseTimes* phaseTimes) {
            return prepared ? qualityMetrics::measure(candidate.image, *preparedReference, phaseTimes)
                            : qualityMetrics::measure(candidate.image, reference.image, phaseTimes);
        };
        // One slot per thread, so no lock is needed. Slot 0 of results stays unused, because the
        // calling thread writes to measurements instead.
        std::vector<QualityMeasurements> results(static_cast<std::size_t>(threads));
        std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
        // Counts the calling thread too: with --threads 4 it waits for three workers and the
        // caller. It is declared before workers so that it outlives them.
        std::barrier roundEdge(threads);
        std::vector<std::jthread> workers;
        for (int t = 1; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int round = 0; round < repeat; ++round) {
                    // Each round has two meetings, one to start together and one to finish. The
                    // caller's loop must make the same two arrivals per round, or both sides wait
                    // forever.
                    roundEdge.arrive_and_wait();
                    try {
                        results[static_cast<std::size_t>(t)] = measureOnce(nullptr);
                    } catch (...) {
                        // Kept for the caller to rethrow. An exception leaving the thread would
                        // end the process, and one that skipped the second meeting would block the
                        // others.
                        failures[static_cast<std::size_t>(t)] = std::current_exception();
                    }
                    roundEdge.arrive_and_wait();
                }
            });
        for (int round = 0; round < repeat; ++round) {
            qualityMetrics::PhaseTimes roundTimes;
            roundEdge.arrive_and_wait();
            // Read after the first meeting, so starting the threads isn't counted; the time ends
            // after the second, so it is that of the slowest thread.
            start = MonotonicClock::now();
            try {
                measurements = measureOnce(&roundTimes);
            } catch (...) {
                failures[0] = std::current_exception();
            }
            roundEdge.arrive_and_wait();
            const double seconds = MonotonicClock::secondsSince(start);
            // Keeps the fastest round: 0.9, 0.7 and 0.8 s give 0.7, with that round's phase times.
            // The test for round 0 is needed because measureSeconds starts at 0. The measurements
            // themselves are those of the last round.
            if (round == 0 || seconds < measureSeconds) {
                measureSeconds = seconds;
                times = roundTimes;
            }
        }
        // Destroying a jthread joins it, so nothing writes to results or failures after this line.
        workers.clear();
        // The failure with the lowest thread index is thrown, still inside the try, so an
        // EngineError is printed as JSON.
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
        // Measurements made at the same time must not depend on one another.
        for (QualityMeasurements other : std::span(results).subspan(1)) {
            // Times naturally differ between threads, so they are made equal on a copy before the
            // rest is compared.
            other.seconds = measurements.seconds;
            if (other != measurements) {
                std::cerr << "measure: the threads' measurements differ\n";
                return 1;
            }
        }

        if (!planesOut.empty()) {
            // The reference chooses the colour space for both images; planes made in different
            // spaces could not be compared.
            const auto space = qualityMetrics::measurementColourSpace(reference.image);
            const auto referencePlanes = qualityMetrics::makePlanes(reference.image, space);
            const auto candidatePlanes = qualityMetrics::makePlanes(candidate.image, space);
            if (!referencePlanes || !candidatePlanes)
                throw EngineError(EngineError::Category::internalFailure, qualityMetrics::conversionMessage);
            std::filesystem::create_directories(planesOut);
            writePlanes(*referencePlanes, std::filesystem::path(planesOut) / "reference.yuv");
            writePlanes(*candidatePlanes, std::filesystem::path(planesOut) / "candidate.yuv");
        }

        Json timings = Json::object();
        timings["decode"] = decodeSeconds;
        // Phase times are the calling thread's own, while "measure" spans all threads.
        timings["planes"] = times.planes;
        timings["ssim"] = times.ssim;
        timings["colourDifference"] = times.colourDifference;
        timings["artefacts"] = times.artefacts;
        timings["measure"] = measureSeconds;
        std::cout << Json{{"measurements", measurements.toJson()}, {"timings", timings}, {"vectors", vectorTarget()}}.dump(2)
                  << "\n";
        return 0;
    } catch (const EngineError& error) {
        return printError(error);
    }
}

// WIDTH HEIGHT A.yuv B.yuv [--frames N]
int runSSIMPlanes(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    std::int64_t frames = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--frames" && i + 1 < arguments.size())
            frames = std::max<std::int64_t>(1, std::stoll(arguments[++i]));
        else
            positional.push_back(arguments[i]);
    }
    if (positional.size() != 4) {
        std::cerr << "usage: veltrane-bench ssim-planes WIDTH HEIGHT A.yuv B.yuv [--frames N]\n";
        return 2;
    }
    const std::int64_t width = std::stoll(positional[0]), height = std::stoll(positional[1]);
    // All three planes have full size: 1920x1080 gives 2073600 bytes each and 6220800 per frame.
    const std::size_t planeBytes = static_cast<std::size_t>(width * height);
    std::ifstream first(positional[2], std::ios::binary), second(positional[3], std::ios::binary);
    std::vector<std::uint8_t> a(planeBytes * 3), b(planeBytes * 3);
    // Overwritten for each frame, so the report holds the last frame's means, not an average.
    double means[3] = {1, 1, 1};
    // The time includes reading the files as well as the comparison.
    const auto start = MonotonicClock::now();
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        // Files shorter than the frames asked for are read again from the start.
        for (auto [stream, buffer] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
            // A partial frame at the end is discarded: the failed state is cleared so that seekg
            // works, and the whole buffer is filled again. A two-frame file with --frames 5
            // supplies frames 1, 2, 1, 2, 1. Each file wraps on its own.
            if (!stream->read(reinterpret_cast<char*>(buffer->data()), static_cast<std::streamsize>(buffer->size()))) {
                stream->clear();
                stream->seekg(0);
                if (!stream->read(reinterpret_cast<char*>(buffer->data()),
                                  static_cast<std::streamsize>(buffer->size()))) {
                    std::cerr << "ssim-planes: the files are shorter than one frame\n";
                    return 1;
                }
            }
        }
        // Planes lie back to back in the buffer, so plane 2 starts at 2 * planeBytes.
        for (int plane = 0; plane < 3; ++plane)
            means[plane] =
                qualityMetrics::ssimMean(std::span(a).subspan(plane * planeBytes, planeBytes),
                                         std::span(b).subspan(plane * planeBytes, planeBytes), width, height);
    }
    const double seconds = MonotonicClock::secondsSince(start);
    std::cout << Json{{"frames", frames}, {"luma", means[0]}, {"cb", means[1]}, {"cr", means[2]}, {"seconds", seconds},
                      {"vectors", vectorTarget()}}
                     .dump(2)
              << "\n";
    return 0;
}

const BenchCommandRegistration measureRegistration{
    {"measure", "REF CAND [--planes-out DIR] [--prepared] [--repeat N] [--threads N]", runMeasure}};
const BenchCommandRegistration ssimPlanesRegistration{
    {"ssim-planes", "WIDTH HEIGHT A.yuv B.yuv [--frames N]", runSSIMPlanes}};

} // namespace
} // namespace veltrane::bench
