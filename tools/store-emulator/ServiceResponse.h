// What a store service answers: a status, headers and a body that is either held in memory or a
// byte span of a file on disk (large CDN objects are streamed, never loaded whole). The server
// applies byte ranges and injected faults on top of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OrvaneEmulator {

struct ServiceResponse {
    int status = 404;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // When set, the body is `fileLength` bytes of `filePath` from `fileOffset` on.
    bool bodyFromFile = false;
    std::string filePath;
    uint64_t fileOffset = 0;
    uint64_t fileLength = 0;

    // Whether a "Range" header of the request is honoured for this answer.
    bool acceptsRanges = false;

    static ServiceResponse Json(int status, const std::string& body);
    // {"error": error, "error_description": description}
    static ServiceResponse Error(int status, const std::string& error, const std::string& description);
    static ServiceResponse Html(int status, const std::string& body);
    static ServiceResponse File(const std::string& path, uint64_t size, const std::string& contentType);

    uint64_t bodyLength() const { return bodyFromFile ? fileLength : body.size(); }
};

}  // namespace OrvaneEmulator
