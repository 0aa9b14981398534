// One fault to inject into the answers of matching routes. Plain data; FaultInjector keeps the
// rules and counts their uses.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneEmulator {

enum class FaultKind {
    Status,          // answer `status` instead of running the service
    Delay,           // wait `delayMs` before answering (combines with the others)
    ShortBody,       // drop the last `bytesMissing` bytes of the body, headers consistent with it
    DropConnection,  // close the connection: before any answer, or after `byteOffset` body bytes
    CorruptByte,     // flip the bits of the body byte at `byteOffset` (the middle byte when -1)
    ExpireToken,     // invalidate the bearer token the request carries and answer 401
};

struct FaultRule {
    FaultKind kind = FaultKind::Status;
    // Glob over the request path ("*" matches any run of characters, "/" included);
    // empty matches every path.
    std::string route;
    // Exact method ("GET"); empty matches every method.
    std::string method;
    // How many matching requests the rule affects; 0 means every one, for as long as it is kept.
    int times = 1;

    int status = 503;
    int delayMs = 0;
    int64_t byteOffset = -1;
    uint64_t bytesMissing = 1;

    // "status", "delay", "short-body", "drop-connection", "corrupt-byte", "expire-token".
    static const char* KindName(FaultKind kind);
    static bool ParseKind(const std::string& name, FaultKind& kind);
    // Whether `path` matches the glob `pattern`.
    static bool GlobMatches(const std::string& pattern, const std::string& path);
};

}  // namespace OrvaneEmulator
