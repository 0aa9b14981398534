// The answer to one HttpRequest: status, headers and the whole body.
#pragma once

#include <cstdint>
#include <string>

#include "http/HttpMessage.h"

namespace OrvaneClient {
namespace Http {

class HttpResponse : public HttpMessage {
public:
    int32_t statusCode = -1;  // stays -1 when no answer arrived
    std::string requestId;  // the requestId of the request it answers
};

}  // namespace Http
}  // namespace OrvaneClient
