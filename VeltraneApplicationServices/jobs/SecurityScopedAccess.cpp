/*
 * Counts accesses to locations as they start and stop, and ties a group of them to one object's
 * lifetime. The constructor asks the provider about each url and records only those it granted;
 * the destructor hands that same record back, so that starts and stops pair up.
 */
#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"

#include <system_error>

namespace veltrane {

ScopedAccessProvider::~ScopedAccessProvider() = default;

std::shared_ptr<ScopedAccessProvider> ScopedAccessProvider::shared()
{
    static const std::shared_ptr<ScopedAccessProvider> provider = std::make_shared<ScopedAccessProvider>();
    return provider;
}

bool ScopedAccessProvider::startAccessing(const std::filesystem::path& url)
{
    if (!grants(url))
        return false;
    ++balance_;
    return true;
}

void ScopedAccessProvider::stopAccessing(const std::filesystem::path& url)
{
    revoke(url);
    --balance_;
}

void ScopedAccessProvider::revoke(const std::filesystem::path&) { }

bool ScopedAccessProvider::grants(const std::filesystem::path& url)
{
    std::error_code error;
    // With an error code, exists() answers false for a failed check instead of throwing, so a
    // location that cannot be examined is refused.
    return !url.empty() && std::filesystem::exists(url, error);
}

SecurityScopedAccess::SecurityScopedAccess(const std::vector<std::filesystem::path>& urls,
                                           std::shared_ptr<ScopedAccessProvider> provider)
    : provider_(std::move(provider))
{
    for (const std::filesystem::path& url : urls)
        if (provider_->startAccessing(url))
            started_.push_back(url);
}

SecurityScopedAccess::~SecurityScopedAccess()
{
    for (const std::filesystem::path& url : started_)
        provider_->stopAccessing(url);
}

} // namespace veltrane
