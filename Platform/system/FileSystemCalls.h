#pragma once
// The file-system calls of safe publishing and of reading users' files, behind
// one overridable seam so that tests can fail any call with a chosen errno or
// act between two calls. Every call keeps the POSIX convention: -1 (or nothing)
// with errno set on failure.
//
// The two stand-ins of the platform's exclusive operations live here:
// createExclusive is openat with O_CREAT | O_EXCL | O_NOFOLLOW, and
// renameNoReplace is renameat2 with RENAME_NOREPLACE.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::platform {

class FileSystemCalls {
public:
    struct DirectoryEntry {
        std::string name;
        unsigned char type = 0; // DT_DIR, DT_REG, DT_LNK, … or DT_UNKNOWN when the file system does not say
    };

    virtual ~FileSystemCalls();

    // The operating system's own calls, shared by every caller.
    static std::shared_ptr<FileSystemCalls> system();

    virtual int open(const char* path, int flags);
    virtual int openat(int directory, const char* name, int flags);
    // Read-write, close-on-exec; fails with EEXIST when the name exists, also as a dangling link.
    virtual int createExclusive(int directory, const char* name, mode_t mode);
    virtual int close(int descriptor);
    virtual int stat(const char* path, struct ::stat* status);
    virtual int fstat(int descriptor, struct ::stat* status);
    virtual int fstatat(int directory, const char* name, struct ::stat* status, int flags);
    virtual int faccessat(int directory, const char* name, int mode, int flags);
    virtual int fstatvfs(int descriptor, struct ::statvfs* status);
    virtual int mkdir(const char* path, mode_t mode);
    virtual int mkdirat(int directory, const char* name, mode_t mode);
    virtual std::optional<std::string> realpath(const char* path);
    virtual ssize_t read(int descriptor, void* bytes, std::size_t count);
    virtual ssize_t write(int descriptor, const void* bytes, std::size_t count);
    virtual ssize_t pread(int descriptor, void* bytes, std::size_t count, off_t offset);
    virtual int fsync(int descriptor);
    // Both names relative to one folder; fails with EEXIST rather than replace
    // the target, and with EINVAL (or EOPNOTSUPP, ENOSYS) where the file system
    // or kernel cannot rename without replacing.
    virtual int renameNoReplace(int directory, const char* from, const char* to);
    virtual int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
    virtual int unlinkat(int directory, const char* name, int flags);
    // Every entry of an open folder but "." and "..", in the order the folder gives them.
    virtual int readDirectory(int directory, std::vector<DirectoryEntry>& entries);
    // The text of /proc/self/mountinfo.
    virtual std::optional<std::string> readMountTable();
};

} // namespace veltrane::platform
