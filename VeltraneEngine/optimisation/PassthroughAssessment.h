#pragma once
// Whether the source bytes may be published unchanged as the output, with every
// reason why not.

#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct PassthroughAssessment {
    bool eligible = true;             // exactly when reasons is empty
    std::vector<std::string> reasons; // complete sentences, in the order of the checks

    friend bool operator==(const PassthroughAssessment&, const PassthroughAssessment&) = default;

    Json toJson() const;
    static PassthroughAssessment fromJson(const Json& value);
};

} // namespace veltrane
