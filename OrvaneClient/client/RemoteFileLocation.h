// Where a file's stored bytes live on the CDN: the object's URL and the byte offset of the file
// inside that object. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneClient {

class RemoteFileLocation {
public:
    RemoteFileLocation() = default;
    RemoteFileLocation(const std::string& url_, uint64_t offset_) : url(url_), offset(offset_) {}

    std::string url;
    uint64_t offset = 0;
};

}  // namespace OrvaneClient
