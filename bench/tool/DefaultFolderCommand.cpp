// veltrane-bench default-folder: remembers, resolves or resets the default
// export folder in a settings file, through the application's own preferences,
// and prints the state a launch would find.

#include <iostream>

#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// Checks the shape of the command line, applies at most one change to the settings, then resolves
// the folder and prints the result. All three actions share that last step, and resolve consists
// of nothing else.
constexpr const char* usage = "--settings FILE (remember DIR | resolve | reset)";

int defaultFolder(const std::vector<std::string>& arguments)
{
    // The length is tested before the index, so a short command line is never read past its end.
    // Remember needs four arguments, the others exactly three.
    const bool remembering = arguments.size() == 4 && arguments[2] == "remember";
    const bool other = arguments.size() == 3 && (arguments[2] == "resolve" || arguments[2] == "reset");
    if (arguments.size() < 3 || arguments[0] != "--settings" || !(remembering || other)) {
        std::cerr << "usage: veltrane-bench default-folder " << usage << "\n";
        return 2;
    }
    direct::Preferences preferences(QString::fromStdString(arguments[1]));
    if (remembering)
        direct::rememberDefaultFolder(preferences, arguments[3]);
    else if (arguments[2] == "reset")
        direct::resetPreferences(preferences);
    const direct::DefaultFolderState state = direct::resolveDefaultFolder(preferences);
    // Asked only after the last use of the preferences, so a failure in the change or in the
    // resolving throws here and no state is printed.
    if (!preferences.healthy())
        throw EngineError(EngineError::Category::permissionDenied,
                          "The settings file " + arguments[1] + " could not be read or written.");
    std::cout << json::writePretty(Json{{"state", state.toJson()}}) << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"default-folder", usage, defaultFolder}};

} // namespace
} // namespace veltrane::bench
