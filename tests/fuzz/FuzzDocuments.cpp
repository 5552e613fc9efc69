// Arbitrary bytes as each versioned document other than the recipe: the export
// report, the preset registry, the export plan, the preflight report, the
// conversion result, the environment report and the destination collection. The envelope refuses
// every kind but one before any payload is read, so the dictionary's kinds
// lead the fuzzer into each reader. Engine errors are expected; anything else
// is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneApplicationServices/reports/EnvironmentReport.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzzSupport::readsBack<ExportReport>(bytes);
    fuzzSupport::readsBack<PresetRegistry>(bytes);
    fuzzSupport::readsBack<ExportPlan>(bytes);
    fuzzSupport::readsBack<PreflightReport>(bytes);
    fuzzSupport::readsBack<ConversionResult>(bytes);
    fuzzSupport::readsBack<EnvironmentReport>(bytes);
    fuzzSupport::readsBack<DestinationCollection>(bytes);
    return 0;
}
