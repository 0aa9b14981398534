// The part shared by requests and responses: headers, body and protocol version.
#pragma once

#include <cstdint>
#include <string>

#include "http/DataMap.h"

namespace OrvaneClient {
namespace Http {

enum EHttpVersion : int32_t {
    HTTP_VERSION_1_0 = 0,
    HTTP_VERSION_1_1 = 1,
};

class HttpMessage {
public:
    virtual ~HttpMessage() = default;

    DataMap headers;
    std::string body;  // request body, or the whole response body
    EHttpVersion version = HTTP_VERSION_1_1;  // used by requests only
};

}  // namespace Http
}  // namespace OrvaneClient
