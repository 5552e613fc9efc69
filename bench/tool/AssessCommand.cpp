// veltrane-bench assess: the quality assessment of a candidate file against a
// reference file, both decoded as stored, under an optional policy, and the
// check of the candidate's colour profile against the reference's.

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/ProfileVerification.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using platform::MonotonicClock;

// Two fixed names choose built-in policies, and any other text is taken as the path of a JSON
// policy. A misspelt name therefore normally ends in the unreadable-file error below. That is a
// std::runtime_error, which runAssess does not catch; runBenchCommand prints it on standard error
// and returns 1.
QualityPolicy policyNamed(const std::string& text)
{
    if (text == "provisional-high")
        return QualityPolicy::provisionalHigh();
    if (text == "provisional-standard")
        return QualityPolicy::provisionalStandard();
    std::ifstream file(text);
    if (!file)
        throw std::runtime_error("cannot read the policy file " + text);
    std::stringstream contents;
    contents << file.rdbuf();
    return QualityPolicy::fromJson(json::parse(contents.str()));
}

// REF CAND [--policy provisional-high|provisional-standard|POLICY.json]
int runAssess(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    std::optional<std::string> policyText;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A trailing --policy with no value falls through to the file list, so "assess a.png b.png
        // --policy" counts three files and gets the usage text. When the option is repeated, the
        // last value wins.
        if (arguments[i] == "--policy" && i + 1 < arguments.size())
            policyText = arguments[++i];
        else
            files.push_back(arguments[i]);
    }
    if (files.size() != 2) {
        std::cerr << "usage: veltrane-bench assess REF CAND [--policy provisional-high|provisional-standard|"
                     "POLICY.json]\n";
        return 2;
    }
    try {
        std::optional<QualityPolicy> policy;
        if (policyText)
            policy = policyNamed(*policyText);
        const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
        // One start variable serves three timers and is reset before each. The first covers the
        // decoding of both files together.
        auto start = MonotonicClock::now();
        const DecodedImage reference =
            decoder.decode(files[0], ResourceLimits::defaults(), OrientationPolicy::preserveTag);
        const DecodedImage candidate =
            decoder.decode(files[1], ResourceLimits::defaults(), OrientationPolicy::preserveTag);
        const double decodeSeconds = MonotonicClock::secondsSince(start);

        start = MonotonicClock::now();
        // The candidate goes first here and an absent policy is passed on as an empty optional.
        const QualityAssessment assessment = QualityAssessment::assess(candidate.image, reference.image, policy);
        const double assessSeconds = MonotonicClock::secondsSince(start);

        start = MonotonicClock::now();
        // The reference goes first in both pairs, the opposite of the assess call above; swapping
        // them would check the profile in the wrong direction.
        const ProfileVerification profile = ProfileVerification::evaluate(
            reference.inspection.embeddedICCProfile, candidate.inspection.embeddedICCProfile,
            reference.image.colourSpace(), candidate.image.colourSpace(), std::nullopt);
        const double profileSeconds = MonotonicClock::secondsSince(start);

        Json out = Json::object();
        out["assessment"] = assessment.toJson();
        // passed() may hold no verdict. The key is then left out, so a reader must tell a missing
        // "passed" from false.
        if (const auto passed = assessment.passed())
            out["passed"] = *passed;
        Json failed = Json::array();
        for (const QualityCheck& check : assessment.failedChecks())
            failed.push_back(check.name);
        out["failedChecks"] = failed;
        out["profile"] = profile.toJson();
        out["timings"] = Json{{"decode", decodeSeconds}, {"assess", assessSeconds}, {"profile", profileSeconds}};
        std::cout << out.dump(2) << "\n";
        // Zero says that the assessment was completed, not that the candidate passed; a script has
        // to read "passed" for that.
        return 0;
    } catch (const EngineError& error) {
        std::cout << Json{{"error", error.toJson()}}.dump(2) << "\n";
        return 1;
    }
}

const BenchCommandRegistration assessRegistration{
    {"assess", "REF CAND [--policy provisional-high|provisional-standard|POLICY.json]", runAssess}};

} // namespace
} // namespace veltrane::bench
