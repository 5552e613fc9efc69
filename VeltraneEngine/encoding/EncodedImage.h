#pragma once
// What came out of one encode: the file's bytes, how they were made, and the
// encoder's non-fatal findings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneEngine/encoding/CandidateSearchReport.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/EncodingSettings.h"

namespace veltrane {

struct AppliedEncoding {
    EncoderDescriptor encoder;
    Compression compression;
    std::map<std::string, std::string> parameters; // the coding settings applied, values as text
    std::optional<std::int64_t> orientationTagWritten;
    bool iccProfileEmbedded = false;
    std::optional<CandidateSearchReport> search; // only from an encoder that searched

    friend bool operator==(const AppliedEncoding&, const AppliedEncoding&) = default;

    Json toJson() const;
    static AppliedEncoding fromJson(const Json& value);
};

// No JSON form: the bytes are written to a file, the rest travels as AppliedEncoding.
struct EncodedImage {
    std::vector<std::uint8_t> data;
    AppliedEncoding applied;
    std::vector<EngineWarning> warnings;
};

} // namespace veltrane
