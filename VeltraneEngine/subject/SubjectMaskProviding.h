#pragma once
// Where a conversion gets the approved mask that a request names. The engine
// knows only this interface; the workspace's mask store implements it.

#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/subject/SubjectMask.h"

namespace veltrane {

class SubjectMaskProviding {
public:
    virtual ~SubjectMaskProviding() = default;

    // The approved mask of the reference. Throws EngineError (invalidRequest with
    // the invalidMask refusal) when it is no longer available or not intact.
    virtual SubjectMask mask(const SubjectMaskReference& reference) = 0;
};

} // namespace veltrane
