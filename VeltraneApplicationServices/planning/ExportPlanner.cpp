#include "VeltraneApplicationServices/planning/ExportPlanner.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "Platform/pixels/PixelMemory.h"
#include "VeltraneApplicationServices/planning/OutputDrafting.h"
#include "VeltraneApplicationServices/planning/OutputNaming.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/TextJoining.h"

namespace veltrane::exportPlanner {

namespace {

PlanConflict configurationConflict(bool blocking, std::string_view message, DetailMap detail = {})
{
    return PlanConflict{PlanConflict::Kind::configuration, blocking, std::string(message), std::move(detail)};
}

// The configuration's destinations in order, each identity once: an output's ID is
// made from its destination's, and two outputs with one ID would share overrides,
// progress and the crop editor.
std::vector<ResolvedDestination> destinationsOf(const PlanInputs& inputs, std::vector<PlanConflict>& conflicts)
{
    std::vector<ResolvedDestination> destinations;
    const std::vector<DestinationReference>& references = inputs.configuration.destinations;
    if (references.empty()) {
        conflicts.push_back(configurationConflict(true, plannerText::noDestinationMessage));
        return destinations;
    }
    std::unordered_map<std::string, const DestinationReference*> referenceOfIdentity;
    for (const DestinationReference& reference : references) {
        auto resolved = resolveDestinations(reference, inputs.registry);
        if (auto* conflict = std::get_if<PlanConflict>(&resolved)) {
            conflicts.push_back(std::move(*conflict));
            continue;
        }
        auto& destination = std::get<ResolvedDestination>(resolved);
        const auto [earlier, isNew] = referenceOfIdentity.try_emplace(destination.id, &reference);
        if (!isNew) {
            const bool repeated = *earlier->second == reference;
            conflicts.push_back(configurationConflict(
                !repeated, repeated ? plannerText::repeatedDestinationMessage : plannerText::sharedIdentityMessage,
                {{"destination", destination.id}}));
            continue;
        }
        destinations.push_back(std::move(destination));
    }
    return destinations;
}

std::vector<const SourceFacts*> chosenSources(const PlanInputs& inputs)
{
    const bool selectedOnly = inputs.configuration.sourceScope == SourceScope::selectedImage;
    std::vector<const SourceFacts*> chosen;
    chosen.reserve(inputs.sources.size());
    for (const SourceFacts& source : inputs.sources)
        if (!selectedOnly || inputs.selection.contains(source.id))
            chosen.push_back(&source);
    std::stable_sort(chosen.begin(), chosen.end(), [](const SourceFacts* a, const SourceFacts* b) {
        if (a->sequence != b->sequence)
            return a->sequence < b->sequence;
        return a->id < b->id;
    });
    return chosen;
}

template <typename Value>
std::optional<Value> entryOf(const std::map<std::string, Value, std::less<>>& map, std::string_view key)
{
    if (map.empty())
        return std::nullopt;
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<Value>(found->second);
}

// The texts every output of one source shares.
struct SourceTexts {
    SharedText id;
    std::optional<SharedText> fingerprint;
};

// The texts every output for one destination shares.
struct DestinationTexts {
    SharedText id;
    SharedText name;
    std::optional<SharedText> preset;
};

// Asks for the cache lines of memory about to be written, so that writing it
// later finds them present.
void prefetchForWriting(const void* start, std::size_t size)
{
    constexpr std::size_t line = 64;
    const auto* bytes = static_cast<const char*>(start);
    for (std::size_t at = 0; at < size; at += line)
        __builtin_prefetch(bytes + at, 1, 3);
}

// The override patches filed for one source or one destination, looked up once.
struct FiledPatches {
    const OverridePatch* source = nullptr;
    const OverridePatch* destination = nullptr;
};

Draft draftFor(const PlanInputs& inputs, const OverrideSet::Index& overrides, const SourceFacts& source,
               const ResolvedDestination& destination, FiledPatches patches, std::string& keyBuffer)
{
    // The output key, made in a buffer reused from one output to the next. The draft
    // refers to it: the output is finished, and given its own copy of the ID, before
    // the buffer is used again.
    keyBuffer.assign(source.id).append("::").append(destination.id);
    SharedText outputID = SharedText::constant(keyBuffer);
    OutputOverride override;
    std::optional<OverrideScope> scope;
    if (std::optional<OutputOverride> replacement = entryOf(inputs.outputOverrides, keyBuffer)) {
        override = std::move(*replacement);
        scope = OverrideScope::output(keyBuffer);
    } else {
        OverrideSet::Index::Match match =
            overrides.match(keyBuffer, source.id, patches.source, destination.id, patches.destination);
        override = std::move(match.patch);
        scope = std::move(match.firstScope);
    }
    std::optional<PostEncodingFacts> measured = entryOf(inputs.measurements, keyBuffer);
    return draftOutput(DraftInputs{std::move(outputID), source, destination, inputs.configuration, std::move(override),
                                   std::move(scope), entryOf(inputs.isolationDecisions, source.id), inputs.encoders,
                                   std::move(measured)});
}

// Fills a planned output in place: outputs are large, and a plan holds many.
void finish(PlannedOutput& output, Draft& draft, const SourceTexts& source, const DestinationTexts& destination,
            std::string& textBuffer, SharedText::Writer& writer)
{
    // The ID and the relative path are written side by side into a block shared with
    // other outputs' texts, and the file name is the end of the path.
    textBuffer.assign(draft.id.view());
    const std::size_t idLength = textBuffer.size();
    if (!draft.folder.empty())
        textBuffer.append(draft.folder).append("/");
    textBuffer.append(draft.fileName);
    SharedText texts = writer.write(textBuffer);
    const std::size_t pathLength = textBuffer.size() - idLength;
    output.id = texts.part(0, idLength);
    output.fileName = texts.part(textBuffer.size() - draft.fileName.size(), draft.fileName.size());
    output.relativePath = std::move(texts).part(idLength, pathLength);
    draft.id = SharedText();
    output.sourceID = source.id;
    output.sourceFingerprint = source.fingerprint;
    output.destinationID = destination.id;
    output.destinationName = destination.name;
    output.preset = destination.preset;
    output.geometry = std::move(draft.geometry);
    output.transform = std::move(draft.transform);
    output.upscalingPermittedBy = std::move(draft.upscalingPermittedBy);
    output.format = draft.format;
    output.optimisation = std::move(draft.optimisation);
    output.byteLimit = draft.byteLimit;
    output.metadata = std::move(draft.metadata);
    output.metadataOnly = draft.metadataOnly;
    output.smallerOnly = draft.smallerOnly;
    output.folder = std::move(draft.folder);
    output.issues = std::move(draft.issues);
    output.analysed = draft.analysed;
    output.overrideScope = std::move(draft.overrideScope);

    const bool anyBlocking =
        std::any_of(output.issues.begin(), output.issues.end(), [](const PlannedIssue& i) { return i.blocking; });
    if (draft.skipped || draft.collisionSkipped)
        output.state = OutputState::skipped;
    else if (anyBlocking)
        output.state = OutputState::blocked;
    else if (!output.issues.empty())
        output.state = OutputState::requiresReview;
    else
        output.state = OutputState::ready;
    if (draft.skipped)
        output.skipReason = SkipReason::excludedByUser;
    else if (draft.collisionSkipped)
        output.skipReason = SkipReason::existingFile;
}

void addTotals(ExportPlan& plan, const PlanInputs& inputs)
{
    ExportPlan::Counts& counts = plan.counts;
    std::array<std::int64_t, 5> perFormat{};
    const auto formats = allImageFormats();
    bool allMeasured = true;
    std::int64_t measuredBytes = 0;
    // One pass over the outputs, which are many: blocked outputs are listed once
    // under every code that blocks them as they are counted.
    std::array<std::vector<SharedText>, exportIssueCodeCount> blockedByCode;
    for (const PlannedOutput& output : plan.outputs) {
        if (output.state == OutputState::blocked) {
            std::array<bool, exportIssueCodeCount> listed{};
            for (const PlannedIssue& issue : output.issues) {
                const auto slot = static_cast<std::size_t>(issue.code);
                if (issue.blocking && exportIssueCode::canBlock(issue.code) && !listed[slot]) {
                    listed[slot] = true;
                    blockedByCode[slot].push_back(output.id);
                }
            }
        }
        switch (output.state) {
        case OutputState::ready:
            ++counts.ready;
            break;
        case OutputState::requiresReview:
            ++counts.review;
            break;
        case OutputState::blocked:
            ++counts.blocked;
            break;
        case OutputState::skipped:
            ++counts.skipped;
            break;
        default:
            break;
        }
        if (!output.isExportable())
            continue;
        ++counts.exportable;
        const auto slot = std::find(formats.begin(), formats.end(), output.format) - formats.begin();
        ++perFormat[static_cast<std::size_t>(slot)];
        if (allMeasured) {
            const auto found = inputs.measurements.find(output.id);
            if (found == inputs.measurements.end())
                allMeasured = false;
            else
                measuredBytes += found->second.outputBytes;
        }
    }
    counts.total = static_cast<std::int64_t>(plan.outputs.size());
    counts.excludedSources = static_cast<std::int64_t>(plan.excluded.size());

    const std::optional<PackageLimit>& limit = inputs.configuration.packageLimit;
    if (limit && limit->maxFiles && counts.exportable > *limit->maxFiles)
        plan.conflicts.push_back(PlanConflict{
            PlanConflict::Kind::packageFileCount,
            true,
            std::string(plannerText::packageFileCountMessage),
            {{"outputs", std::to_string(counts.exportable)}, {"limit", std::to_string(*limit->maxFiles)}}});
    if (counts.exportable > 0 && allMeasured) {
        plan.measuredTotalBytes = measuredBytes;
        if (limit && limit->maxTotalBytes && *limit->maxTotalBytes < measuredBytes)
            plan.conflicts.push_back(PlanConflict{
                PlanConflict::Kind::packageTotalBytes,
                true,
                std::string(plannerText::packageTotalBytesMessage),
                {{"bytes", std::to_string(measuredBytes)}, {"limit", std::to_string(*limit->maxTotalBytes)}}});
    }

    for (std::size_t i = 0; i < formats.size(); ++i)
        if (perFormat[i] > 0)
            plan.formats.push_back(ExportPlan::FormatCount{formats[i], perFormat[i]});

    for (const ExportIssueCode code : exportIssueCode::allCases())
        if (auto& ids = blockedByCode[static_cast<std::size_t>(code)]; !ids.empty())
            plan.blockedByCode.push_back(ExportPlan::BlockedGroup{code, std::move(ids)});
}

} // namespace

ExportPlan makePlan(const PlanInputs& inputs)
{
    ExportPlan plan;
    const ExportConfiguration& configuration = inputs.configuration;

    if (const std::vector<std::string> unknown = parseNamingPattern(configuration.naming); !unknown.empty()) {
        std::vector<std::string> known(knownNamingTokens().begin(), knownNamingTokens().end());
        std::sort(known.begin(), known.end());
        plan.conflicts.push_back(configurationConflict(
            true, plannerText::unknownTokenMessage,
            {{"tokens", textJoining::joined(unknown, ",")}, {"known", textJoining::joined(known, ",")}}));
    }

    const std::vector<ResolvedDestination> destinations = destinationsOf(inputs, plan.conflicts);

    const std::vector<const SourceFacts*> chosen = chosenSources(inputs);
    std::size_t plannable = 0;
    for (const SourceFacts* source : chosen)
        if (!source->unsupportedReason && source->frameCount == 1)
            ++plannable;
    const std::size_t outputCount = plannable * destinations.size();
    plan.outputs.reserve(outputCount);
    // Backed in one call rather than a page fault per output.
    platform::populateForWriting(plan.outputs.data(), outputCount * sizeof(PlannedOutput));

    // Each output is drafted, named and finished before the next: naming runs in
    // plan order, and no array of drafts is built and copied.
    OutputNamer namer(configuration, inputs.destination, inputs.sources, outputCount);
    const OverrideSet::Index overrides(inputs.overrides);
    std::vector<const OverridePatch*> destinationPatches;
    for (const ResolvedDestination& destination : destinations)
        destinationPatches.push_back(overrides.find(OverrideScope::Kind::destination, destination.id));
    std::vector<DestinationTexts> destinationTexts;
    for (const ResolvedDestination& destination : destinations)
        destinationTexts.push_back(
            DestinationTexts{SharedText(destination.id), SharedText(destination.name),
                             destination.preset ? std::optional<SharedText>(*destination.preset) : std::nullopt});
    std::string textBuffer;
    SharedText::Writer writer;
    // Two drafts in turn, each with its own key buffer and its file name's room kept:
    // the next output is drafted while the first-choice name of this one is fetched
    // for its lookup. Drafting touches nothing naming does, so the plan is the same.
    std::array<Draft, 2> drafts;
    std::array<std::string, 2> keyBuffers;
    std::size_t current = 0;
    // The texts of this source and of the one before, which a proposed output may
    // still need.
    std::array<SourceTexts, 2> sourceTexts;
    std::size_t currentSource = 1;
    struct Proposed {
        const SourceTexts* source = nullptr;
        const DestinationTexts* destination = nullptr;
    } proposed;
    const auto finishProposed = [&] {
        if (!proposed.source)
            return;
        Draft& draft = drafts[1 - current];
        namer.settle(draft);
        finish(plan.outputs.emplace_back(), draft, *proposed.source, *proposed.destination, textBuffer, writer);
        proposed = Proposed{};
    };
    for (const SourceFacts* source : chosen) {
        if (source->unsupportedReason) {
            plan.excluded.push_back(ExcludedSource{source->id, *source->unsupportedReason});
            continue;
        }
        if (source->frameCount != 1) {
            plan.excluded.push_back(ExcludedSource{source->id, std::string(SourceFacts::multiFrameReason)});
            continue;
        }
        // The source's ID and fingerprint side by side.
        currentSource = 1 - currentSource;
        SourceTexts& texts = sourceTexts[currentSource];
        textBuffer.assign(source->id);
        if (source->fingerprint)
            textBuffer.append(*source->fingerprint);
        const SharedText written = writer.write(textBuffer);
        texts.id = written.part(0, source->id.size());
        texts.fingerprint =
            source->fingerprint
                ? std::optional<SharedText>(written.part(source->id.size(), source->fingerprint->size()))
                : std::nullopt;
        const OverridePatch* sourcePatch = overrides.find(OverrideScope::Kind::source, source->id);
        for (std::size_t d = 0; d < destinations.size(); ++d) {
            // A plan of a million outputs takes seconds: one no longer wanted stops.
            if (d % 1024 == 0)
                Cancellation::check();
            Draft& draft = drafts[current];
            draft = draftFor(inputs, overrides, *source, destinations[d], {sourcePatch, destinationPatches[d]},
                             keyBuffers[current]);
            finishProposed();
            namer.propose(draft);
            // The room the proposed output is finished in, asked for while the next
            // output is drafted: outputs are large, and each is written to fresh memory.
            prefetchForWriting(plan.outputs.data() + plan.outputs.size(), sizeof(PlannedOutput));
            proposed = Proposed{&texts, &destinationTexts[d]};
            current = 1 - current;
        }
    }
    finishProposed();

    addTotals(plan, inputs);
    return plan;
}

} // namespace veltrane::exportPlanner
