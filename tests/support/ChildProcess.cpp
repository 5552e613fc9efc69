/*
 * Runs a test body in a forked child and brings its answer back to the parent as text over a pipe.
 * The two-argument runInChild does the work: it calls a set-up step in the child, then the body if
 * the set-up returned an empty string, and turns what arrives into a ChildOutcome. The public
 * functions differ only in the set-up they pass, so changes of user or mounts take hold in the
 * child alone.
 */
#include "tests/support/ChildProcess.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace veltrane::testing {

namespace {

// The first byte says whether the body ran ('R') or the set-up failed ('S').
ChildOutcome runInChild(const std::function<std::string()>& setUp, const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {std::nullopt, "pipe failed"};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return {std::nullopt, "fork failed"};
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string message;
        const std::string refusal = setUp();
        if (!refusal.empty()) {
            message = "S" + refusal;
        } else {
            // An exception must not leave this block, or it would unwind into the child's copy of
            // the test runner. It counts as an answer of the body, so it carries the 'R' byte too.
            try {
                message = "R" + body();
            } catch (const std::exception& error) {
                message = std::string("Rexception: ") + error.what();
            }
        }
        // A write may take only part of a long message, so the rest is sent from where it stopped.
        for (std::size_t at = 0; at < message.size();) {
            const ssize_t count = ::write(pipeEnds[1], message.data() + at, message.size() - at);
            if (count <= 0)
                break;
            at += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string received;
    char buffer[4096];
    // Reads to the end of the pipe before waiting for the child: an answer larger than the pipe's
    // buffer would otherwise block the child in write while the parent waits. The end is seen only
    // because the parent has closed its own write end.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // Even an empty body result sends its 'R', so nothing at all means the child died first, for
    // instance by a crash.
    if (received.empty())
        return {std::nullopt, "the child ended without an answer"};
    if (received[0] == 'S')
        return {std::nullopt, received.substr(1)};
    return {received.substr(1), {}};
}

std::string failed(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }

} // namespace

ChildOutcome runInChild(const std::function<std::string()>& body)
{
    return runInChild([] { return std::string(); }, body);
}

ChildOutcome runUnprivileged(const std::function<std::string()>& body)
{
    return runInChild(
        [] {
            if (::geteuid() != 0)
                return std::string();
            // Groups go first and the user last, since after setuid the process may no longer
            // change its groups.
            if (::setgroups(0, nullptr) != 0)
                return failed("setgroups");
            if (::setgid(unprivilegedUser) != 0)
                return failed("setgid");
            if (::setuid(unprivilegedUser) != 0)
                return failed("setuid");
            return std::string();
        },
        body);
}

ChildOutcome runWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<std::string()>& body)
{
    return runInChild(
        [&folder] {
            if (::unshare(CLONE_NEWNS) != 0)
                return failed("unshare");
            // Without this, mounts made below could propagate back to the parent's namespace where
            // "/" is shared.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return failed("making mounts private");
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return failed("bind mount");
            // Linux ignores the read-only flag on the call that creates a bind mount, so it takes
            // a second, remounting call.
            if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return failed("read-only remount");
            return std::string();
        },
        body);
}

ChildOutcome runOnSmallVolume(const std::filesystem::path& folder, const std::string& options,
                              const std::function<std::string()>& body)
{
    return runInChild(
        [&folder, &options] {
            if (::unshare(CLONE_NEWNS) != 0)
                return failed("unshare");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return failed("making mounts private");
            if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                return failed("tmpfs mount");
            return std::string();
        },
        body);
}

} // namespace veltrane::testing
