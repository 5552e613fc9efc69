/*
 * Runs the real planner on the caller's sources and configuration, with fixed values for the rest
 * of its input.
 */
#include "tests/VeltraneDirect/support/PlanOf.h"

#include <map>
#include <set>
#include <string>

#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "tests/support/EncoderFixtures.h"

namespace veltrane::direct::testing {

ExportPlan planOf(const std::vector<SourceFacts>& sources, const ExportConfiguration& configuration)
{
    // Built on the first call and shared by later ones; being const, they carry nothing from one
    // plan to the next.
    static const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
    static const OverrideSet noOverrides;
    static const std::set<std::string, std::less<>> noSelection;
    static const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    static const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    // Only JPEG and PNG are listed, so this list offers no encoder for another output format.
    static const std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
        veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16})};
    return exportPlanner::makePlan({sources, configuration, noOutputOverrides, noOverrides, noSelection, noDecisions,
                                    encoders, PresetRegistry::builtIn(), std::nullopt, noMeasurements});
}

} // namespace veltrane::direct::testing
