#pragma once
// Folders and file names of planned outputs: the naming pattern's tokens, names made
// safe for the destination volume and kept within its name length, and collisions
// between outputs, with existing files and with the sources, settled by the
// configuration's collision policy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"

namespace veltrane::exportPlanner {

// "{name}", "{destination}", "{w}", "{h}", "{n}" and "{format}".
const std::set<std::string, std::less<>>& knownNamingTokens();

// The unknown tokens of a pattern, in order of appearance, repeats kept.
std::vector<std::string> parseNamingPattern(std::string_view pattern);

// Lower-case ASCII letters, digits and single hyphens from the destination's name.
std::string destinationSlug(const ResolvedDestination& destination);

std::string sanitiseFileName(std::string_view text);
std::string sanitiseWithFallback(std::string_view text, std::string_view fallback);
// Cut at a character boundary to fit the budget, then trailing spaces and full
// stops removed; may be empty.
std::string trimToByteBudget(std::string_view text, std::int64_t budget);
std::string fitFileName(std::string_view base, std::string_view suffix, std::string_view extension,
                        std::int64_t maxNameBytes);
std::string relativePath(std::string_view folder, std::string_view fileName);

// Names drafts one at a time, in plan order: folder, file name, collision issues
// and the skip mark. Every name given stays taken for the drafts after it.
class OutputNamer {
public:
    // The arguments outlive the namer; expectedOutputs sizes its tables.
    OutputNamer(const ExportConfiguration& configuration, const std::optional<DestinationFacts>& facts,
                const std::vector<SourceFacts>& sources, std::size_t expectedOutputs);
    OutputNamer(const OutputNamer&) = delete;
    OutputNamer& operator=(const OutputNamer&) = delete;
    ~OutputNamer();

    void name(Draft& draft);
    // The same in two parts, for a caller with other work to do while the first-choice
    // name is looked up: propose writes the draft's folder and file name, settle then
    // settles collisions. Nothing else is named between the two.
    void propose(Draft& draft);
    void settle(Draft& draft);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Names every draft in order: folder, file name, collision issues and the skip mark.
void nameOutputs(std::vector<Draft>& drafts, const ExportConfiguration& configuration,
                 const std::optional<DestinationFacts>& facts, const std::vector<SourceFacts>& sources);

namespace namingText {
inline constexpr std::string_view plannedCollisionRule = "Two outputs in this plan resolve to the same file name.";
inline constexpr std::string_view existingCollisionRule = "A file with this name exists.";
inline constexpr std::string_view replaceRefusalRule =
    "A file with this name exists, and Veltrane does not replace files.";
inline constexpr std::string_view collisionRecovery = "Use unique names, change the pattern or choose another folder.";
inline constexpr std::string_view sourceCollisionRule = "The output would replace a source file.";
inline constexpr std::string_view sourceCollisionRecovery = "Choose another folder or name pattern.";
} // namespace namingText

} // namespace veltrane::exportPlanner
