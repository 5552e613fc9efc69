#pragma once
// Runs a piece of a test in a forked child under conditions the test process
// itself must not take on: with an environment of its own, without root's
// privileges (root ignores permission bits, and CI runs as root) or with a
// folder mounted read-only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltrane::testing {

// The user the unprivileged child runs as.
constexpr unsigned unprivilegedUser = 65534;

struct ChildOutcome {
    // What the body returned (an exception's what() prefixed with "exception: ").
    std::optional<std::string> output;
    // Why the child could not be set up, when it could not; the test then skips.
    std::string notRun;
};

// In a forked child as the current user, e.g. with an environment of its own
// for a library that reads the environment once per process.
ChildOutcome runInChild(const std::function<std::string()>& body);
// As unprivilegedUser (user and group) when running as root, else as the current user.
ChildOutcome runUnprivileged(const std::function<std::string()>& body);
// With folder bind-mounted read-only onto itself in a mount namespace of the child's own.
ChildOutcome runWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<std::string()>& body);
// With a tmpfs mounted on folder in a mount namespace of the child's own, with
// the given mount options ("size=64k,nr_inodes=4"): a volume a test can fill.
ChildOutcome runOnSmallVolume(const std::filesystem::path& folder, const std::string& options,
                              const std::function<std::string()>& body);

} // namespace veltrane::testing
