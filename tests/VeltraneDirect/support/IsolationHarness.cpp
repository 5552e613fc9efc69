/*
 * Builds what isolation tests start from: source records without files behind them, a model on a
 * hand-drained queue with one worker, and pictures of a product. The harness constructor gives the
 * model its sources and then turns removal on through setRemoval().
 */
#include "tests/VeltraneDirect/support/IsolationHarness.h"

#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlatformImages.h"

namespace veltrane::direct::testing {

QueuedSource isolationSource(const std::string& id, std::optional<std::string> fingerprint, bool read)
{
    QueuedSource source;
    source.id = id;
    // The id must end in a digit: "s3" gives 3, here and in the file identity. Ids such as "s1"
    // and "s11" would share both.
    source.sequence = id.back() - '0';
    source.url = "/photos/" + id + ".jpg";
    source.identity = FileIdentity{1, static_cast<std::uint64_t>(source.sequence)};
    if (read) {
        source.status = QueuedSource::Status::ready();
        source.facts = SourceFacts(id, source.sequence, source.url.string(), id, std::move(fingerprint),
                                   ImageFormat::jpeg, PixelSize{40, 30}, false, 1, false, std::nullopt);
    }
    return source;
}

IsolationHarness::IsolationHarness(std::vector<QueuedSource> sources)
{
    WorkspaceModel::Environment environment;
    environment.mainQueue = queue;
    environment.scheduler = std::make_shared<FakeClock>();
    environment.workers = std::make_shared<WorkerPool>(1);
    environment.access = std::make_shared<ScopedAccessProvider>();
    // Reads the harness's flag when called, so a test can change the answer after the model is
    // made.
    environment.subjectAnalysisAvailability = [this] {
        return SubjectAnalysisAvailability(analysisAvailable, analysisAvailable, "Linux 6.1.0");
    };
    model = WorkspaceModel::create(environment);
    model->setSources(std::move(sources));
    setRemoval(true);
}

void IsolationHarness::setRemoval(bool on)
{
    // Starts from the model's current configuration, so that only the removal switch changes.
    ExportConfiguration configuration = model->configuration();
    configuration.backgroundRemoval = on;
    model->setConfiguration(configuration);
}

void makeProductPhoto(const std::filesystem::path& path)
{
    veltrane::testing::makeImage(path, "-size 640x480 xc:'#e9e6e1' -fill '#b8322a' "
                                       "-draw 'roundrectangle 220,150 420,400 30,30' -fill '#5a1a16' "
                                       "-draw 'rectangle 260,120 380,160' -quality 92");
}

SubjectReview withDrawnProduct(SubjectReview review, std::int64_t side)
{
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(side * side), 0xE9E6E1FF);
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(side * side), 0);
    // For side 64 this fills rows and columns 16 to 47, a 32 × 32 square covering a quarter of the
    // picture.
    for (std::int64_t y = side / 4; y < side * 3 / 4; ++y)
        for (std::int64_t x = side / 4; x < side * 3 / 4; ++x) {
            colours[static_cast<std::size_t>(y * side + x)] = 0xB8322AFF;
            coverage[static_cast<std::size_t>(y * side + x)] = 255;
        }
    review.assessment.mask = SubjectMask(PixelSize{side, side}, coverage);
    // Built from the mask just stored, so the mask has to be set first.
    review.preview = std::make_shared<const IsolationPreviewSource>(
        veltrane::testing::rgbaImage(side, side, colours), *review.assessment.mask, side);
    return review;
}

} // namespace veltrane::direct::testing
