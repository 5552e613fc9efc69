/*
 * Declares an exception that carries a category, a message and text details, and a warning that is
 * a plain value with an open code. The error's members are private and have no setters, so the
 * text composed at construction stays in step with them. Both types convert to JSON and back.
 */
#pragma once
// The one error type of the engine and the services, and the non-fatal warning.

#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

class EngineError : public std::exception {
public:
    enum class Category {
        permissionDenied,
        invalidInput,
        invalidRequest,
        unsupportedFormat,
        resourceLimitExceeded,
        qualityConflict,
        sourceChanged,
        destinationConflict,
        diskFull,
        verificationFailed,
        cancelled,
        internalFailure,
    };
    // Keys kept in code-point order, which is the order the text form needs.
    using Context = std::map<std::string, std::string>;

    // A new category needs a row here and a higher count. Without the row its name is empty, and
    // toJson writes a category that fromJson refuses. A count above the number of rows leaves
    // entries with an empty name and the first category, so an empty string would read as
    // permissionDenied.
    static constexpr json::EnumNames<Category, 12> categoryNames{{{
        {Category::permissionDenied, "permissionDenied"},
        {Category::invalidInput, "invalidInput"},
        {Category::invalidRequest, "invalidRequest"},
        {Category::unsupportedFormat, "unsupportedFormat"},
        {Category::resourceLimitExceeded, "resourceLimitExceeded"},
        {Category::qualityConflict, "qualityConflict"},
        {Category::sourceChanged, "sourceChanged"},
        {Category::destinationConflict, "destinationConflict"},
        {Category::diskFull, "diskFull"},
        {Category::verificationFailed, "verificationFailed"},
        {Category::cancelled, "cancelled"},
        {Category::internalFailure, "internalFailure"},
    }}};

    EngineError(Category category, std::string message, Context context = {});

    Category category() const noexcept { return category_; }
    const std::string& message() const noexcept { return message_; }
    const Context& context() const noexcept { return context_; }

    // "category: message [key=value, …]" with the pairs sorted by key.
    std::string description() const;
    // The pointer is valid only while this error exists and is not assigned to; copy the text to
    // keep it beyond the handler.
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const EngineError& a, const EngineError& b)
    {
        // description_ is left out because it follows from the other three.
        return a.category_ == b.category_ && a.message_ == b.message_ && a.context_ == b.context_;
    }

    Json toJson() const;
    // Malformed input throws JsonDecodingError, not an EngineError.
    static EngineError fromJson(const Json& value);

private:
    Category category_;
    std::string message_;
    Context context_;
    // Set in the constructor's body from the members above; a new member that belongs in the text
    // must be initialised before that call.
    std::string description_;
};

std::string_view rawValue(EngineError::Category category);

struct EngineWarning {
    // An open set: any text is a valid code; the known ones are constants.
    struct Code {
        std::string rawValue;

        static const Code extensionMismatch;
        static const Code hdrContent;
        static const Code multipleFrames;
        static const Code formatOutsideV1Scope;
        static const Code unsupportedColourModel;
        static const Code malformedOrientation;
        static const Code untaggedColour;
        static const Code bitDepthReduced;
        static const Code transparencyFlattened;
        static const Code metadataNotCarried;
        static const Code provenanceNotCarried;
        static const Code gamutClipped;
        static const Code flattenBackgroundUnused;
        static const Code hiddenColourNotPreserved;
        static const Code gainMapNotCarried;
        static const Code destinationFolderMoved;

        friend bool operator==(const Code&, const Code&) = default;
        // Orders by the bytes of the text, not by the order of the constants above.
        friend auto operator<=>(const Code&, const Code&) = default;
    };

    Code code;
    std::string message;

    friend bool operator==(const EngineWarning&, const EngineWarning&) = default;

    Json toJson() const;
    static EngineWarning fromJson(const Json& value);
};

} // namespace veltrane

// Hashes the same text that == compares, so equal codes have equal hashes and a code can be a key
// in unordered containers.
template <> struct std::hash<veltrane::EngineWarning::Code> {
    std::size_t operator()(const veltrane::EngineWarning::Code& code) const noexcept
    {
        return std::hash<std::string>{}(code.rawValue);
    }
};
