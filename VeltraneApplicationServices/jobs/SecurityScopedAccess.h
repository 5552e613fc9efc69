#pragma once
// Access to user-chosen locations, started when an object is made and stopped
// when it goes, so that every start is balanced by exactly one stop. Linux has
// no sandbox to open: the provider says access started when something exists at
// the location and counts starts and stops, which lets tests see the balance.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace veltrane {

class ScopedAccessProvider {
public:
    virtual ~ScopedAccessProvider();

    // The process's own, shared by every caller.
    static std::shared_ptr<ScopedAccessProvider> shared();

    // Whether access to url started; only a started access may be stopped.
    [[nodiscard]] bool startAccessing(const std::filesystem::path& url);
    void stopAccessing(const std::filesystem::path& url);

    // Starts not yet stopped.
    std::int64_t balance() const noexcept { return balance_.load(); }

protected:
    // Whether access can start: here, whether anything exists at url.
    virtual bool grants(const std::filesystem::path& url);
    // Called for every stop; here there is nothing to give back.
    virtual void revoke(const std::filesystem::path& url);

private:
    std::atomic<std::int64_t> balance_ = 0;
};

class SecurityScopedAccess {
public:
    // Starts access to each url in order, keeping those for which it started.
    explicit SecurityScopedAccess(const std::vector<std::filesystem::path>& urls,
                                  std::shared_ptr<ScopedAccessProvider> provider = ScopedAccessProvider::shared());
    // Stops every started access, in order, once each.
    ~SecurityScopedAccess();
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

    // A url given twice whose access started both times is here twice.
    const std::vector<std::filesystem::path>& started() const noexcept { return started_; }
    std::size_t startedCount() const noexcept { return started_.size(); }

private:
    std::shared_ptr<ScopedAccessProvider> provider_;
    std::vector<std::filesystem::path> started_;
};

} // namespace veltrane
