// Signs and checks the short-lived links that lead to depot and redistributable files on the CDN.
// A link carries its expiry and an HMAC over its path and expiry under a key drawn at random for
// each emulator, so links cannot be forged or extended, and die with the emulator. Thread-safe
// (immutable after construction).
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneEmulator {

class SecureLinkSigner {
public:
    SecureLinkSigner();

    enum class Verdict { Valid, Expired, BadSignature };

    // The query to append to `path` ("expires=<epoch seconds>&sig=<hex>").
    std::string sign(const std::string& path, int64_t expiresAt) const;
    Verdict check(const std::string& path, const std::string& expires, const std::string& signature,
                  int64_t now) const;

private:
    std::string signature(const std::string& path, const std::string& expires) const;

    std::string m_key;
};

}  // namespace OrvaneEmulator
