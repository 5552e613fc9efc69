#include <benchmark/benchmark.h>

#include "VeltraneEngine/preparation/GeometryPlanner.h"

// The export planner plans every output of every source each time the plan is
// rebuilt, so one plan must cost a handful of arithmetic steps and no allocation.
static void geometryPlanFill(benchmark::State& state)
{
    veltrane::TransformRequest request;
    request.resize = veltrane::Resize::exact(1080, 1350, veltrane::FitMode::fill, veltrane::FocalPoint{0.5, 0.2});
    request.padding = veltrane::EdgeInsets{10, 20, 10, 20};
    request.crop = veltrane::CropRectangle{100.4, 200.5, 3000.2, 2500.5};
    for (auto _ : state)
        benchmark::DoNotOptimize(veltrane::geometryPlanner::plan(veltrane::PixelSize{6000, 4000}, request, 65535));
}
BENCHMARK(geometryPlanFill);

// Reading a conversion request's transform back from its JSON form.
static void transformRequestFromJson(benchmark::State& state)
{
    veltrane::TransformRequest request;
    request.resize = veltrane::Resize::exact(1080, 1350, veltrane::FitMode::fill, veltrane::FocalPoint{0.5, 0.2});
    request.background = veltrane::CanvasBackground::colour(veltrane::RGBColour::white());
    request.crop = veltrane::CropRectangle{100.4, 200.5, 3000.2, 2500.5};
    const veltrane::Json written = request.toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(veltrane::TransformRequest::fromJson(written));
}
BENCHMARK(transformRequestFromJson);
