/*
 * Issues link queries and verifies them with an HMAC-SHA1 under a 32-byte random key filled in by
 * the constructor. sign and check both go through signature, so check must be given the path
 * exactly as it was signed and the expiry as the text from the link.
 */
#include "store-emulator/SecureLinkSigner.h"

#include <Poco/HMACEngine.h>
#include <Poco/NumberParser.h>
#include <Poco/RandomStream.h>
#include <Poco/SHA1Engine.h>

namespace OrvaneEmulator {

SecureLinkSigner::SecureLinkSigner() : m_key(32, '\0')
{
    Poco::RandomInputStream random;
    random.read(&m_key[0], static_cast<std::streamsize>(m_key.size()));
}

std::string SecureLinkSigner::signature(const std::string& path, const std::string& expires) const
{
    Poco::HMACEngine<Poco::SHA1Engine> hmac(m_key);
    hmac.update(path);
    // The separator keeps path "/a1" with expiry "2" distinct from path "/a" with expiry "12".
    hmac.update("\n");
    hmac.update(expires);
    return Poco::DigestEngine::digestToHex(hmac.digest());
}

std::string SecureLinkSigner::sign(const std::string& path, int64_t expiresAt) const
{
    const std::string expires = std::to_string(expiresAt);
    return "expires=" + expires + "&sig=" + signature(path, expires);
}

SecureLinkSigner::Verdict SecureLinkSigner::check(const std::string& path, const std::string& expires,
                                                  const std::string& given, int64_t now) const
{
    Poco::Int64 expiresAt = 0;
    if (!Poco::NumberParser::tryParse64(expires, expiresAt)) return Verdict::BadSignature;
    const std::string expected = signature(path, expires);
    // Compare without an early exit so the time taken tells nothing about the signature.
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size() && i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    // The signature is judged before the expiry, so Expired is reported only for a link whose
    // signature matches.
    if (difference != 0) return Verdict::BadSignature;
    // The expiry second itself still counts: with expiresAt 100, now 100 is Valid and 101 is
    // Expired.
    return now > expiresAt ? Verdict::Expired : Verdict::Valid;
}

}  // namespace OrvaneEmulator
