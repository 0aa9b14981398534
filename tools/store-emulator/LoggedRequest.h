// One entry of the request log: what a client sent (every header and the query exactly as
// received, the first RequestLog::kBodyPrefix bytes of the body) and the status it got. Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OrvaneEmulator {

struct LoggedRequest {
    uint64_t sequence = 0;  // 1, 2, ... in order of arrival
    std::string listener;   // "https" or "http"
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;       // the start of the body
    uint64_t bodySize = 0;  // bytes of body received
    // The status answered; 0 while the answer is pending or when the connection was dropped.
    int status = 0;
    // Names of the faults injected into the answer, in the order applied.
    std::vector<std::string> faults;

    // Roughly the memory the entry holds.
    size_t footprint() const;

    // The first header of that name (compared ignoring case), or "".
    std::string header(const std::string& name) const;
};

}  // namespace OrvaneEmulator
