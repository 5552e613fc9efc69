#pragma once
// SHA-256 over OpenSSL's EVP interface, as 64 lower-case hexadecimal digits.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veltrane::platform {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Throws PlatformError(outOfMemory) when OpenSSL cannot set up a digest.
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends the digest; the object starts afresh afterwards.
    Digest finish();
    std::string finishHex();

    static Digest digest(std::span<const std::uint8_t> bytes);
    // Two lower-case hexadecimal digits per byte, in digest order.
    static std::string hex(std::span<const std::uint8_t> bytes);
    static std::string hex(std::string_view bytes);
    static std::string toHex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace veltrane::platform
