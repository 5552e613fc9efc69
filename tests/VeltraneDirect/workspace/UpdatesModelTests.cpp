// The update wrapper: the signing-key gate as a table, the off build with its
// one log line, the automatic-check toggle writing the backend before the
// mirror, and can-check changes sent from another thread reaching the model
// only through the main queue, harmlessly once the model has gone.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include "VeltraneDirect/workspace/UpdatesModel.h"
#include "tests/VeltraneDirect/support/FakeUpdaterBackend.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

using namespace veltrane::direct;
using veltrane::direct::testing::FakeUpdaterBackend;
using veltrane::direct::testing::ManualMainQueue;

namespace {

// 32 bytes 0x00..0x1f in standard Base64: 44 characters ending in one "=".
const QString validKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

struct GateCase {
    const char* name;
    QVariant entry;
    bool on;
};

std::vector<GateCase> gateCases()
{
    QString withOutsideCharacter = validKey;
    withOutsideCharacter[10] = u'-'; // the URL-safe alphabet's, not the standard one's
    QString withNonLatin = validKey;
    withNonLatin[10] = u'é';
    QString paddedInside = validKey;
    paddedInside[20] = u'=';
    return {
        {"a valid key", validKey, true},
        {"surrounded by spaces and tabs", QStringLiteral(" \t ") + validKey + QStringLiteral("  \t"), true},
        {"followed by a line break", validKey + QStringLiteral("\n"), false},
        {"preceded by a line break", QStringLiteral("\n") + validKey, false},
        // 44 characters ending in "==" hold 31 bytes.
        {"ending in two padding characters", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="), false},
        // 44 characters without padding hold 33 bytes.
        {"without padding", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"), false},
        {"a character outside the alphabet", withOutsideCharacter, false},
        {"a character beyond Latin-1 text", withNonLatin, false},
        {"padding inside the key", paddedInside, false},
        {"one character short", validKey.sliced(1), false},
        {"one character long", QStringLiteral("A") + validKey, false},
        {"empty", QString(), false},
        {"no entry", QVariant(), false},
        {"an entry that is not text", QVariant(QByteArray(validKey.toLatin1())), false},
        {"a number", QVariant(44), false},
    };
}

QStringList* capturedLines = nullptr;

void captureUpdatesLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (capturedLines != nullptr &&
        QString::fromUtf8(context.category) == QStringLiteral("app.veltrane.Veltrane.direct.updates")) {
        capturedLines->append(message);
    }
}

// Collects the updates log's lines while it exists.
class LogCapture {
public:
    LogCapture() : previous_(qInstallMessageHandler(captureUpdatesLog)) { capturedLines = &lines; }
    ~LogCapture()
    {
        capturedLines = nullptr;
        qInstallMessageHandler(previous_);
    }
    QStringList lines;

private:
    QtMessageHandler previous_;
};

struct FakeBuild {
    std::shared_ptr<FakeUpdaterBackend::State> backend = std::make_shared<FakeUpdaterBackend::State>();
    std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>();

    std::shared_ptr<UpdatesModel> model(const QVariant& key = validKey)
    {
        return UpdatesModel::create({key, FakeUpdaterBackend::factory(backend)}, mainQueue);
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(backend->mutex);
        return backend->calls;
    }
};

} // namespace

TEST(UpdateGate, AcceptsOnlyA44CharacterBase64KeyOf32Bytes)
{
    for (const GateCase& gate : gateCases()) {
        SCOPED_TRACE(gate.name);
        EXPECT_EQ(updateGate::passes(updateGate::signingKeyText(gate.entry)), gate.on);

        FakeBuild build;
        LogCapture log;
        const auto model = build.model(gate.entry);
        EXPECT_EQ(model->isAvailable(), gate.on);
        EXPECT_EQ(build.backend->observed, gate.on);
        // An off build says why once, and only an off build.
        EXPECT_EQ(log.lines, gate.on ? QStringList() : QStringList{QString::fromUtf8(updatesOffLogMessage)});
    }
}

TEST(UpdatesModel, AnOffBuildStaysOffAndCannotCheck)
{
    LogCapture log;
    const auto model = UpdatesModel::create({QVariant(), nullptr}, std::make_shared<ManualMainQueue>());
    EXPECT_FALSE(model->isAvailable());
    EXPECT_FALSE(model->automaticallyChecks());
    EXPECT_FALSE(*model->canCheckNow());
    EXPECT_EQ(model->feedHost(), std::nullopt);

    // The toggle cannot be shown without a backend, but writing it harms nothing.
    model->setAutomaticallyChecks(true);
    EXPECT_TRUE(model->automaticallyChecks());
    model->checkForUpdates();
    EXPECT_EQ(log.lines.size(), 1);
}

TEST(UpdatesModel, AKeyWithoutABackendStaysOffWithoutBlamingTheKey)
{
    LogCapture log;
    const auto model = UpdatesModel::create({validKey, nullptr}, std::make_shared<ManualMainQueue>());
    EXPECT_FALSE(model->isAvailable());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_NE(log.lines[0], QString::fromUtf8(updatesOffLogMessage));
}

TEST(UpdatesModel, StartsFromTheBackendsSettingAndState)
{
    FakeBuild build;
    build.backend->automaticallyChecks = true;
    build.backend->canCheck = true;
    const auto model = build.model();
    EXPECT_TRUE(model->isAvailable());
    EXPECT_TRUE(model->automaticallyChecks());
    EXPECT_TRUE(*model->canCheckNow());
    EXPECT_EQ(model->feedHost(), QStringLiteral("updates.example.org"));
    EXPECT_EQ(build.calls(),
              (std::vector<std::string>{"read automaticallyChecks", "read canCheck", "observe canCheck"}));
}

TEST(UpdatesModel, TheToggleWritesTheBackendBeforeTheMirror)
{
    FakeBuild build;
    build.backend->automaticallyChecks = true;
    const auto model = build.model();
    const Subscription mirror = model->automaticallyChecksMirror().observe([&] {
        std::lock_guard lock(build.backend->mutex);
        build.backend->calls.push_back(std::string("mirror ") +
                                       (*model->automaticallyChecksMirror() ? "true" : "false"));
    });

    model->setAutomaticallyChecks(false);
    EXPECT_FALSE(model->automaticallyChecks());
    EXPECT_FALSE(build.backend->automaticallyChecks);
    const auto calls = build.calls();
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ((std::vector<std::string>(calls.end() - 2, calls.end())),
              (std::vector<std::string>{"set automaticallyChecks false", "mirror false"}));

    // Later changes the backend makes to its own setting are not followed.
    build.backend->automaticallyChecks = true;
    EXPECT_FALSE(model->automaticallyChecks());
}

TEST(UpdatesModel, CheckForUpdatesAsksTheBackend)
{
    FakeBuild build;
    const auto model = build.model();
    model->checkForUpdates();
    EXPECT_EQ(build.calls().back(), "check");
}

TEST(UpdatesModel, ACanCheckChangeFromAnotherThreadArrivesThroughTheMainQueue)
{
    FakeBuild build;
    const auto model = build.model();
    int heard = 0;
    const Subscription subscription = model->observe([&] { ++heard; });

    std::thread([&] {
        build.backend->notifyCanCheck(true);
        build.backend->notifyCanCheck(std::nullopt); // no value: ignored
    }).join();
    EXPECT_FALSE(*model->canCheckNow()); // nothing written off the main queue
    EXPECT_EQ(build.mainQueue->drain(), 1U);
    EXPECT_TRUE(*model->canCheckNow());
    EXPECT_EQ(heard, 1);

    std::thread([&] {
        build.backend->notifyCanCheck(true);
        build.backend->notifyCanCheck(false);
    }).join();
    build.mainQueue->drain();
    EXPECT_FALSE(*model->canCheckNow());
    EXPECT_EQ(heard, 2); // the unchanged true told nobody
}

TEST(UpdatesModel, ChangesAfterTheModelHasGoneAreHarmless)
{
    FakeBuild build;
    auto model = build.model();
    std::weak_ptr<UpdatesModel> weakModel = model;

    // A change already on its way when the model goes.
    std::thread([&] { build.backend->notifyCanCheck(true); }).join();
    model.reset();
    EXPECT_TRUE(weakModel.expired());
    EXPECT_FALSE(build.backend->observed); // the observation ended with the model
    EXPECT_EQ(build.mainQueue->drain(), 1U);

    // And one sent afterwards reaches nobody.
    build.backend->notifyCanCheck(false);
    EXPECT_EQ(build.mainQueue->drain(), 0U);
}

TEST(UpdatesModel, ChangesRacingTheModelsEndStayHarmless)
{
    // Run under ThreadSanitizer by `make stress`: a backend thread keeps sending
    // while the main thread drains and then lets the model go.
    for (int round = 0; round < 50; ++round) {
        FakeBuild build;
        auto model = build.model();
        std::atomic<bool> stop = false;
        std::thread sender([&] {
            bool value = false;
            while (!stop.load()) {
                build.backend->notifyCanCheck(value = !value);
            }
        });
        // The main thread reads and follows the field while the changes arrive:
        // a write from the sender's thread would race with these reads.
        int heard = 0;
        Subscription subscription = model->canCheckNow().observe([&] { ++heard; });
        bool seen = false;
        for (int drains = 0; drains < 20; ++drains) {
            build.mainQueue->drain();
            seen |= *model->canCheckNow();
        }
        subscription.end();
        model.reset();
        stop = true;
        sender.join();
        build.mainQueue->drain();
        EXPECT_GE(heard, seen ? 1 : 0);
    }
}
