/*
 * Wraps an OpenSSL digest context so that a message can be fed in pieces and finished as 32 bytes
 * or as text. The context is started on construction and again by finish(), so one object can hash
 * several messages in turn. The one-shot helpers hash with an object of their own.
 */
#include "Platform/system/Sha256.h"

#include <openssl/evp.h>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

[[noreturn]] void failSetUp() { throw PlatformError(PlatformError::Kind::outOfMemory, "SHA-256 could not be set up."); }

} // namespace

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};

    void start()
    {
        // EVP_MD_CTX_new returns null when it fails, so the pointer is tested before OpenSSL uses
        // it.
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            failSetUp();
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { context_->start(); }
// Defaulted here and not in the header, because deleting a Context needs its full definition.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes)
{
    // An empty span may carry a null pointer, and adds nothing to the digest.
    if (!bytes.empty())
        EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes)
{
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256::Digest Sha256::finish()
{
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length);
    // A finalised context takes no more data until it is initialised again.
    context_->start();
    return digest;
}

std::string Sha256::finishHex() { return toHex(finish()); }

Sha256::Digest Sha256::digest(std::span<const std::uint8_t> bytes)
{
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

std::string Sha256::hex(std::span<const std::uint8_t> bytes) { return toHex(digest(bytes)); }

std::string Sha256::hex(std::string_view bytes)
{
    Sha256 sha;
    sha.update(bytes);
    return sha.finishHex();
}

std::string Sha256::toHex(const Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The high half of the byte comes first: 0xa7 becomes "a7".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

} // namespace veltrane::platform
