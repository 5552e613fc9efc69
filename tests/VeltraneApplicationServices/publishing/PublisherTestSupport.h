#pragma once
// A seam over the real file-system calls that lets a test fail any call with a
// chosen errno or act just before it, and that counts descriptors so a test can
// check each one was closed exactly once.

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/system/FileSystemCalls.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::testing {

class ScriptedCalls : public platform::FileSystemCalls {
public:
    // Called with the call's name argument ("" for calls on a descriptor) before
    // the real call; a non-zero result fails the call with that errno instead.
    using Hook = std::function<int(std::string_view argument)>;

    void on(const std::string& call, Hook hook)
    {
        std::lock_guard lock(mutex_);
        hooks_[call] = std::move(hook);
    }
    // Fails every call of this name (optionally only for one argument) with errnoValue.
    void fail(const std::string& call, int errnoValue, std::optional<std::string> argument = std::nullopt)
    {
        on(call,
           [errnoValue, argument](std::string_view given) { return !argument || given == *argument ? errnoValue : 0; });
    }

    // Writes take at most this many bytes per call.
    std::size_t writeLimit = 0;
    // Available capacity as the volume reports it (blocks available, block size).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> capacity;
    // Replaces the kernel's mount table; nothing means it cannot be read.
    std::optional<std::optional<std::string>> mountTable;

    int opened() const { return opened_; }
    int closed() const { return closed_; }

    int open(const char* path, int flags) override
    {
        return counted(hooked("open", path) ?: FileSystemCalls::open(path, flags));
    }
    int openat(int directory, const char* name, int flags) override
    {
        return counted(hooked("openat", name) ?: FileSystemCalls::openat(directory, name, flags));
    }
    int createExclusive(int directory, const char* name, mode_t mode) override
    {
        return counted(hooked("createExclusive", name) ?: FileSystemCalls::createExclusive(directory, name, mode));
    }
    int close(int descriptor) override
    {
        ++closed_;
        return FileSystemCalls::close(descriptor);
    }
    int stat(const char* path, struct ::stat* status) override
    {
        return hooked("stat", path) ?: FileSystemCalls::stat(path, status);
    }
    int fstat(int descriptor, struct ::stat* status) override
    {
        return hooked("fstat", "") ?: FileSystemCalls::fstat(descriptor, status);
    }
    int fstatat(int directory, const char* name, struct ::stat* status, int flags) override
    {
        return hooked("fstatat", name) ?: FileSystemCalls::fstatat(directory, name, status, flags);
    }
    int faccessat(int directory, const char* name, int mode, int flags) override
    {
        return hooked("faccessat", name) ?: FileSystemCalls::faccessat(directory, name, mode, flags);
    }
    int fstatvfs(int descriptor, struct ::statvfs* status) override
    {
        if (const int failed = hooked("fstatvfs", ""))
            return failed;
        const int result = FileSystemCalls::fstatvfs(descriptor, status);
        if (result == 0 && capacity) {
            status->f_bavail = capacity->first;
            status->f_frsize = capacity->second;
        }
        return result;
    }
    int mkdir(const char* path, mode_t mode) override
    {
        return hooked("mkdir", path) ?: FileSystemCalls::mkdir(path, mode);
    }
    int mkdirat(int directory, const char* name, mode_t mode) override
    {
        return hooked("mkdirat", name) ?: FileSystemCalls::mkdirat(directory, name, mode);
    }
    std::optional<std::string> realpath(const char* path) override
    {
        if (hooked("realpath", path))
            return std::nullopt;
        return FileSystemCalls::realpath(path);
    }
    ssize_t write(int descriptor, const void* bytes, std::size_t count) override
    {
        if (const int failed = hooked("write", ""))
            return failed;
        return FileSystemCalls::write(descriptor, bytes, writeLimit ? std::min(count, writeLimit) : count);
    }
    ssize_t pread(int descriptor, void* bytes, std::size_t count, off_t offset) override
    {
        if (const int failed = hooked("pread", ""))
            return failed;
        return FileSystemCalls::pread(descriptor, bytes, count, offset);
    }
    int fsync(int descriptor) override { return hooked("fsync", "") ?: FileSystemCalls::fsync(descriptor); }
    int renameNoReplace(int directory, const char* from, const char* to) override
    {
        return hooked("renameNoReplace", to) ?: FileSystemCalls::renameNoReplace(directory, from, to);
    }
    int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) override
    {
        return hooked("linkat", to) ?: FileSystemCalls::linkat(fromDirectory, from, toDirectory, to, flags);
    }
    int unlinkat(int directory, const char* name, int flags) override
    {
        return hooked("unlinkat", name) ?: FileSystemCalls::unlinkat(directory, name, flags);
    }
    int readDirectory(int directory, std::vector<DirectoryEntry>& entries) override
    {
        return hooked("readDirectory", "") ?: FileSystemCalls::readDirectory(directory, entries);
    }
    std::optional<std::string> readMountTable() override
    {
        if (mountTable)
            return *mountTable;
        return FileSystemCalls::readMountTable();
    }

private:
    // 0 to go on with the real call, else -1 with errno set.
    int hooked(const std::string& call, std::string_view argument)
    {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            const auto found = hooks_.find(call);
            if (found == hooks_.end())
                return 0;
            hook = found->second;
        }
        if (const int errnoValue = hook(argument)) {
            errno = errnoValue;
            return -1;
        }
        return 0;
    }
    int counted(int descriptor)
    {
        if (descriptor >= 0)
            ++opened_;
        return descriptor;
    }

    std::mutex mutex_;
    std::map<std::string, Hook> hooks_;
    std::atomic<int> opened_ = 0;
    std::atomic<int> closed_ = 0;
};

// "category: message [context]" of the EngineError an action throws, or "no error".
inline std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
        return "no error";
    } catch (const EngineError& error) {
        return error.description();
    }
}

} // namespace veltrane::testing
