/*
 * Wraps one OpenSSL digest context, with a single flag, m_failed, standing for both a library
 * error and a finished digest, so that update() and hex() have one state to test.
 */
#include "subsystems/Md5Digest.h"

#include <openssl/evp.h>

namespace OrvaneClient {

Md5Digest::Md5Digest() : m_context(EVP_MD_CTX_new())
{
    m_failed = !m_context || EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1;
}

// EVP_MD_CTX_free() accepts null, so a failed allocation needs no check.
Md5Digest::~Md5Digest() { EVP_MD_CTX_free(m_context); }

void Md5Digest::update(const void* data, size_t size)
{
    if (m_failed || size == 0) return;
    m_failed = EVP_DigestUpdate(m_context, data, size) != 1;
}

std::string Md5Digest::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context, digest, &length) != 1) {
        m_failed = true;
        return std::string();
    }
    m_failed = true;  // finished: no further updates
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 15]);
    }
    return text;
}

}  // namespace OrvaneClient
