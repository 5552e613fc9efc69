/*
 * Turns the result of a verification into either a plain return or a thrown EngineError. apply()
 * decides: for a lossless conversion it tests the pixel outcome first, and for every conversion
 * the overall verdict after that. failedChecks() decides nothing and only words the reasons, in a
 * fixed order. Both take the pixel wording from exactPixelsEntry(), so one outcome reads the same
 * in either error.
 */
#include "VeltraneApplicationServices/reports/VerificationVerdict.h"

#include <algorithm>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/TextJoining.h"

namespace veltrane::verificationVerdict {

namespace {

std::string exactPixelsEntry(const ExactPixelVerification& exact)
{
    return "exactPixels:" + std::string(ExactPixelVerification::outcomeNames.name(exact.outcome));
}

} // namespace

std::vector<std::string> failedChecks(const OutputVerification& verification)
{
    std::vector<std::string> failed;
    for (const VerificationCheck& check : verification.structural.failedChecks())
        failed.emplace_back(VerificationCheck::identifierNames.name(check.check));
    if (!verification.exactPixels.isSatisfied())
        failed.push_back(exactPixelsEntry(verification.exactPixels));
    if (!verification.profile.isSatisfied())
        failed.push_back("profile:" +
                         std::string(ProfileVerification::outcomeNames.name(verification.profile.outcome)));
    // Without a metadata verification there is no entry; a failed one gives a single entry,
    // however many items it found.
    if (verification.metadata && !verification.metadata->passed()) {
        std::vector<std::string> findings;
        if (verification.metadata->thumbnailPresent)
            findings.emplace_back("thumbnail");
        for (const MetadataItem& item : verification.metadata->unexpected) {
            std::string category(rawValue(item.category));
            // The linear search keeps first-found order: a thumbnail and then items of categories
            // A, B, A give "metadata:thumbnail+A+B".
            if (std::find(findings.begin(), findings.end(), category) == findings.end())
                findings.push_back(std::move(category));
        }
        failed.push_back("metadata:" + textJoining::joined(findings, "+"));
    }
    if (verification.perceptual == PerceptualVerification::failed) {
        std::vector<std::string> checks;
        if (verification.quality)
            for (const QualityCheck& check : verification.quality->failedChecks())
                checks.push_back(check.name);
        failed.push_back("perceptual:" +
                         (verification.quality ? textJoining::joined(checks, "+") : std::string("notMeasured")));
    }
    return failed;
}

void apply(const OutputVerification& verification, bool lossless)
{
    using Category = EngineError::Category;
    // This comes before passed() so that a lossless output is refused on its pixels whatever the
    // overall verdict says. The error then names the pixel outcome alone, even if other checks
    // failed too.
    if (lossless && verification.exactPixels.outcome != ExactPixelVerification::Outcome::identical)
        throw EngineError(Category::verificationFailed, std::string(notIdenticalMessage),
                          {{"failed", exactPixelsEntry(verification.exactPixels)}, {"issue", "notIdentical"}});
    // Lossless outputs with identical pixels get here as well, so they can still be refused for
    // another check.
    if (!verification.passed())
        throw EngineError(Category::verificationFailed, std::string(failedMessage),
                          {{"failed", textJoining::joined(failedChecks(verification), ",")}});
}

} // namespace veltrane::verificationVerdict
