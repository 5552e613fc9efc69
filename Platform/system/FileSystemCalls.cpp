/*
 * Passes file operations on to the POSIX and Linux calls beneath them, so that -1 and errno reach
 * the caller just as the system set them. The class keeps no state here, which lets system() hand
 * the same instance to everyone. A few methods do more than forward: they fix the flags, turn a C
 * buffer into a string, or gather a folder's entries. Only the folder listing retries after EINTR;
 * interrupted reads and writes are left to the caller.
 */
#include "Platform/system/FileSystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/system/MountTable.h"

namespace veltrane::platform {

FileSystemCalls::~FileSystemCalls() = default;

std::shared_ptr<FileSystemCalls> FileSystemCalls::system()
{
    // Initialised once even when threads race here; each returned copy shares ownership.
    static const std::shared_ptr<FileSystemCalls> calls = std::make_shared<FileSystemCalls>();
    return calls;
}

int FileSystemCalls::open(const char* path, int flags) { return ::open(path, flags); }
int FileSystemCalls::openat(int directory, const char* name, int flags) { return ::openat(directory, name, flags); }

int FileSystemCalls::createExclusive(int directory, const char* name, mode_t mode)
{
    // O_EXCL makes the check and the creation one step, so of two callers racing for a name only
    // one succeeds. The umask still narrows mode.
    return ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int FileSystemCalls::close(int descriptor) { return ::close(descriptor); }
int FileSystemCalls::stat(const char* path, struct ::stat* status) { return ::stat(path, status); }
int FileSystemCalls::fstat(int descriptor, struct ::stat* status) { return ::fstat(descriptor, status); }

int FileSystemCalls::fstatat(int directory, const char* name, struct ::stat* status, int flags)
{
    return ::fstatat(directory, name, status, flags);
}

int FileSystemCalls::faccessat(int directory, const char* name, int mode, int flags)
{
    return ::faccessat(directory, name, mode, flags);
}

int FileSystemCalls::fstatvfs(int descriptor, struct ::statvfs* status) { return ::fstatvfs(descriptor, status); }
int FileSystemCalls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

int FileSystemCalls::mkdirat(int directory, const char* name, mode_t mode) { return ::mkdirat(directory, name, mode); }

std::optional<std::string> FileSystemCalls::realpath(const char* path)
{
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
    // released with free.
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

ssize_t FileSystemCalls::read(int descriptor, void* bytes, std::size_t count)
{
    return ::read(descriptor, bytes, count);
}

ssize_t FileSystemCalls::write(int descriptor, const void* bytes, std::size_t count)
{
    // May write fewer bytes than asked; the short count is returned as it is.
    return ::write(descriptor, bytes, count);
}

ssize_t FileSystemCalls::pread(int descriptor, void* bytes, std::size_t count, off_t offset)
{
    // Leaves the descriptor's own offset where it was.
    return ::pread(descriptor, bytes, count, offset);
}

int FileSystemCalls::fsync(int descriptor) { return ::fsync(descriptor); }

int FileSystemCalls::renameNoReplace(int directory, const char* from, const char* to)
{
    return ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
}

int FileSystemCalls::linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    return ::linkat(fromDirectory, from, toDirectory, to, flags);
}

int FileSystemCalls::unlinkat(int directory, const char* name, int flags) { return ::unlinkat(directory, name, flags); }

// Appends to entries without clearing it, so a failure midway leaves the names read so far in
// place.
int FileSystemCalls::readDirectory(int directory, std::vector<DirectoryEntry>& entries)
{
    // getdents64 reads the open descriptor itself, so the folder stays the one
    // the caller opened; readdir would need a second descriptor of its own.
    alignas(dirent64) char buffer[65536];
    // Listing moves the descriptor's offset; without the rewind, a second listing of the same
    // descriptor would start where the last one ended.
    if (::lseek(directory, 0, SEEK_SET) < 0)
        return -1;
    for (;;) {
        const ssize_t count = ::getdents64(directory, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            return 0;
        for (ssize_t at = 0; at < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // Records vary in length. Stepping on before the name test keeps the skipped "." and
            // ".." from being read again for ever.
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            entries.push_back(DirectoryEntry{name, entry->d_type});
        }
    }
}

std::optional<std::string> FileSystemCalls::readMountTable() { return MountTable::readCurrent(); }

} // namespace veltrane::platform
