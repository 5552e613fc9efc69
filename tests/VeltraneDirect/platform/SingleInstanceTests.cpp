// One window for every launch: a later launch's paths reach the first in order;
// another user's connection, an oversized message and a bare probe open
// nothing; a stale socket is replaced and a live one is never displaced.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "VeltraneDirect/platform/SingleInstance.h"

namespace fs = std::filesystem;
using veltrane::direct::SingleInstance;

namespace {

using Paths = std::vector<fs::path>;

// Sends from another thread, as a second process would, so the listener's
// event loop can run here meanwhile.
bool forwardFromThread(const SingleInstance& sender, const Paths& paths)
{
    std::atomic<bool> done = false;
    bool delivered = false;
    std::thread thread([&] {
        delivered = sender.forward(paths);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    thread.join();
    return delivered;
}

// Sends raw bytes over a plain socket; the child of a fork may call only this.
bool sendRaw(const std::string& socketPath, const QByteArray& bytes)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool sent = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (sent) {
        // The listener may close early (an oversized message): no SIGPIPE then.
        sent = ::send(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    }
    ::close(descriptor);
    return sent;
}

struct Listener {
    QTemporaryDir folder;
    QString path = folder.path() + QStringLiteral("/veltrane.socket");
    SingleInstance first{path};
    QSignalSpy opened{&first, &SingleInstance::opened};
    QSignalSpy refused{&first, &SingleInstance::refused};
};

} // namespace

TEST(SingleInstance, MessagesKeepPathsInOrderAndRefuseWhatIsNotWhole)
{
    const Paths paths{"/photos/b ä.jpg", "/photos/a\nnewline.png", "/x/c.webp"};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(paths)), paths);
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), Paths{});
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(paths).chopped(1)), std::nullopt);
    EXPECT_EQ(SingleInstance::decode(QByteArray("/photos/a.jpg", 14)), std::nullopt);
    EXPECT_EQ(SingleInstance::decode(QByteArray()), std::nullopt);
}

TEST(SingleInstance, ASecondLaunchForwardsItsPathsToTheFirst)
{
    Listener listener;
    ASSERT_TRUE(listener.folder.isValid());
    SingleInstance second(listener.path);
    EXPECT_FALSE(second.forward({"/a.jpg"})) << "nobody listens yet";

    ASSERT_TRUE(listener.first.listen());
    EXPECT_EQ(QFileInfo(listener.path).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_FALSE(second.listen()) << "a live first launch is never displaced";

    const Paths paths{"/photos/c.jpg", "/photos/a.png", "/photos/b.webp"};
    EXPECT_TRUE(forwardFromThread(second, paths));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.opened.count() == 1; }, 5000));
    EXPECT_EQ(listener.opened.at(0).at(0).value<Paths>(), paths);

    EXPECT_TRUE(forwardFromThread(second, {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.opened.count() == 2; }, 5000));
    EXPECT_TRUE(listener.opened.at(1).at(0).value<Paths>().empty()) << "a launch without paths raises the window";
    EXPECT_EQ(listener.refused.count(), 0);
}

TEST(SingleInstance, AStaleSocketIsReplacedOnlyAfterConnectingFails)
{
    Listener listener;
    ASSERT_TRUE(listener.folder.isValid());
    // What a crashed first launch leaves: a socket file nobody listens on.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, listener.path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(descriptor);
    ASSERT_TRUE(QFileInfo::exists(listener.path));

    ASSERT_TRUE(listener.first.listen());
    SingleInstance second(listener.path);
    EXPECT_TRUE(forwardFromThread(second, {"/a.jpg"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.opened.count() == 1; }, 5000));
}

TEST(SingleInstance, OversizedBrokenAndBareMessagesOpenNothing)
{
    Listener listener;
    ASSERT_TRUE(listener.folder.isValid());
    ASSERT_TRUE(listener.first.listen());
    const std::string socketPath = listener.path.toStdString();

    QByteArray oversized = SingleInstance::encode({fs::path("/" + std::string(SingleInstance::maximumMessageBytes, 'a'))});
    std::thread sender([&] { sendRaw(socketPath, oversized); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return listener.refused.count() == 1; }, 5000));
    sender.join();
    EXPECT_EQ(listener.refused.at(0).at(0).toString(), QStringLiteral("message too long"));

    EXPECT_TRUE(sendRaw(socketPath, SingleInstance::encode({"/a.jpg"}).chopped(1)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listener.refused.count() == 2; }, 5000));
    EXPECT_TRUE(sendRaw(socketPath, QByteArray()));
    QTest::qWait(100);
    EXPECT_EQ(listener.opened.count(), 0);
}

TEST(SingleInstance, AnotherUsersMessageIsRefused)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "dropping to another uid needs root";
    }
    Listener listener;
    ASSERT_TRUE(listener.folder.isValid());
    // Open to everyone, so only the uid check stands between the peer and the window.
    ASSERT_EQ(::chmod(listener.folder.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_TRUE(listener.first.listen(SingleInstance::Access::everyone));

    const std::string socketPath = listener.path.toStdString();
    const QByteArray message = SingleInstance::encode({"/etc/shadow"});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::getuid() == 65534;
        // The listener may refuse and close before the message is written, so
        // whether the send went through is not the child's to report.
        if (dropped)
            sendRaw(socketPath, message);
        ::_exit(dropped ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child dropped to nobody";
    EXPECT_TRUE(QTest::qWaitFor([&] { return listener.refused.count() == 1; }, 5000));
    EXPECT_EQ(listener.refused.at(0).at(0).toString(), QStringLiteral("another user"));
    QTest::qWait(50);
    EXPECT_EQ(listener.opened.count(), 0);
}
