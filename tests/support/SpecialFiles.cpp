/*
 * Builds one path of each awkward kind and returns them labelled, so a test can loop over them.
 * The steps pick entries by index, so the list's order and those steps must change together.
 * Failed system calls count as non-fatal test failures, while the std::filesystem calls throw.
 */
#include "tests/support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace veltrane::testing {

std::vector<SpecialFile> makeSpecialFiles(const std::filesystem::path& folder)
{
    std::vector<SpecialFile> files{{"FIFO", folder / "fifo.jpg"},
                                   {"device", "/dev/zero"},
                                   {"symlink loop", folder / "loop.jpg"},
                                   {"folder", folder / "folder.jpg"},
                                   {"socket", folder / "socket.jpg"}};
    EXPECT_EQ(::mkfifo(files[0].path.c_str(), 0600), 0);
    // The relative target resolves beside the link, so the link names itself.
    std::filesystem::create_symlink("loop.jpg", files[2].path);
    std::filesystem::create_directory(files[3].path);
    // A bound socket leaves its file behind when it is closed.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = files[4].path.string();
    EXPECT_LT(socketPath.size(), sizeof address.sun_path);
    // Copying one byte less leaves the zeroed last byte as terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
    return files;
}

} // namespace veltrane::testing
