// An MD5 computed in pieces, through OpenSSL's digest, whose hand-tuned code hashes a large
// file about a fifth faster than a portable implementation: hashing is what every downloaded
// and verified byte goes through. Not thread-safe; one per file being hashed. A failure inside
// the library (out of memory) makes hex() return "", which matches no file's hash.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace OrvaneClient {

class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void update(const void* data, size_t size);
    // Lowercase hexadecimal digest of everything given so far; ends the digest (call once).
    std::string hex();

private:
    evp_md_ctx_st* m_context;
    bool m_failed = false;
};

}  // namespace OrvaneClient
