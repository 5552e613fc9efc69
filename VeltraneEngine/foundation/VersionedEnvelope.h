#pragma once
// Every persisted JSON document is wrapped in one envelope: the kind of document, the
// schema version of its payload and the payload. The validating reader looks at the
// kind and the major version before it reads the payload, so a document of another
// kind or an incompatible schema is refused without its payload being interpreted.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"

namespace veltrane {

namespace envelopeDetail {

template <typename T>
concept ReadsItsJson = requires(const Json& value)
{
    {
        T::fromJson(value)
        } -> std::convertible_to<T>;
};

template <typename T>
concept WritesItsJson = requires(const T& value)
{
    {
        value.toJson()
        } -> std::convertible_to<Json>;
};

// A payload reads and writes itself through fromJson/toJson; a raw Json payload is
// taken as it is. Other payload types pass their own reader to fromJson/decode.
template <typename Payload> Payload readPayload(const Json& value)
{
    if constexpr (std::same_as<Payload, Json>)
        return value;
    else
        return Payload::fromJson(value);
}

template <typename Payload> Json writePayload(const Payload& payload)
{
    if constexpr (std::same_as<Payload, Json>)
        return payload;
    else
        return payload.toJson();
}

} // namespace envelopeDetail

template <typename Payload> struct VersionedEnvelope {
    std::string kind;
    SchemaVersion schemaVersion;
    Payload payload;

    friend bool operator==(const VersionedEnvelope&, const VersionedEnvelope&) = default;

    Json toJson() const requires(envelopeDetail::WritesItsJson<Payload> || std::same_as<Payload, Json>)
    {
        return Json{{"kind", kind},
                    {"schemaVersion", schemaVersion.toJson()},
                    {"payload", envelopeDetail::writePayload(payload)}};
    }

    // Reads all three members (other members are ignored); malformed input raises
    // JsonDecodingError. Checks neither the kind nor the version: see decode.
    template <typename ReadPayload> static VersionedEnvelope fromJson(const Json& value, ReadPayload&& readPayload)
    {
        json::requireObject(value, "VersionedEnvelope");
        std::string kind = json::requireString(value, "kind");
        SchemaVersion version = SchemaVersion::fromJson(json::requireMember(value, "schemaVersion"));
        Payload payload = readPayload(json::requireMember(value, "payload"));
        return VersionedEnvelope{std::move(kind), version, std::move(payload)};
    }

    static VersionedEnvelope fromJson(const Json& value) requires(envelopeDetail::ReadsItsJson<Payload> ||
                                                                  std::same_as<Payload, Json>)
    {
        return fromJson(value, envelopeDetail::readPayload<Payload>);
    }

    // The validating reader. Refuses, in this order and always as invalidInput: a
    // document without a readable kind and schema version, a kind other than
    // expectedKind (compared as whole texts), a major version other than
    // supportedMajor (any minor of it is read), and a payload that does not read.
    template <typename ReadPayload>
    static VersionedEnvelope decode(std::string_view bytes, std::string_view expectedKind, std::int64_t supportedMajor,
                                    ReadPayload&& readPayload)
    {
        Json document;
        Header header;
        try {
            document = json::parse(bytes);
            header = Header::fromJson(document);
        } catch (const JsonDecodingError&) {
            throw notAnEnvelope();
        } catch (const Json::exception&) {
            throw notAnEnvelope();
        }

        if (header.kind != expectedKind)
            throw EngineError(EngineError::Category::invalidInput, "Unexpected document kind.",
                              {{"expectedKind", std::string(expectedKind)}, {"actualKind", header.kind}});

        if (header.schemaVersion.major != supportedMajor)
            throw EngineError(EngineError::Category::invalidInput, "Unsupported schema version.",
                              {{"kind", header.kind},
                               {"supportedMajor", numberText::integer(supportedMajor)},
                               {"actualVersion", header.schemaVersion.description()}});

        try {
            return fromJson(document, std::forward<ReadPayload>(readPayload));
        } catch (const JsonDecodingError&) {
            throw payloadMismatch(header.kind);
        } catch (const Json::exception&) {
            throw payloadMismatch(header.kind);
        }
    }

    template <typename ReadPayload>
    static VersionedEnvelope decode(std::span<const std::uint8_t> bytes, std::string_view expectedKind,
                                    std::int64_t supportedMajor, ReadPayload&& readPayload)
    {
        return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expectedKind,
                      supportedMajor, std::forward<ReadPayload>(readPayload));
    }

    static VersionedEnvelope decode(std::string_view bytes, std::string_view expectedKind,
                                    std::int64_t supportedMajor) requires(envelopeDetail::ReadsItsJson<Payload> ||
                                                                          std::same_as<Payload, Json>)
    {
        return decode(bytes, expectedKind, supportedMajor, envelopeDetail::readPayload<Payload>);
    }

    static VersionedEnvelope decode(std::span<const std::uint8_t> bytes, std::string_view expectedKind,
                                    std::int64_t supportedMajor) requires(envelopeDetail::ReadsItsJson<Payload> ||
                                                                          std::same_as<Payload, Json>)
    {
        return decode(bytes, expectedKind, supportedMajor, envelopeDetail::readPayload<Payload>);
    }

private:
    // The first two members only, to look at a document before its payload is read.
    struct Header {
        std::string kind;
        SchemaVersion schemaVersion;

        static Header fromJson(const Json& value)
        {
            json::requireObject(value, "VersionedEnvelope");
            std::string kind = json::requireString(value, "kind");
            return Header{std::move(kind), SchemaVersion::fromJson(json::requireMember(value, "schemaVersion"))};
        }
    };

    static EngineError notAnEnvelope()
    {
        return EngineError(EngineError::Category::invalidInput, "Document is not a Veltrane versioned envelope.");
    }

    static EngineError payloadMismatch(const std::string& kind)
    {
        return EngineError(EngineError::Category::invalidInput, "Document payload does not match its schema.",
                           {{"kind", kind}});
    }
};

} // namespace veltrane
