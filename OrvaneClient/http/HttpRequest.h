// One HTTP request as the rest of the client describes it. Built by RequestFactory or by hand,
// copied freely; a copy keeps the identifier of its source, so every log line about one request
// (and its resends) carries the same requestId.
#pragma once

#include <cstdint>
#include <string>

#include "http/HttpFailure.h"
#include "http/HttpMessage.h"

namespace OrvaneClient {
namespace Http {

enum EHttpMethod : int32_t {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_HEAD = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_DELETE = 4,
};

enum EHttpScheme : int32_t {
    HTTP_SCHEME_HTTP = 0,
    HTTP_SCHEME_HTTPS = 1,
};

class HttpRequest : public HttpMessage {
public:
    HttpRequest();

    EHttpMethod method = HTTP_METHOD_GET;
    std::string path;  // after the host's "/", without it; may carry a query of its own
    DataMap parameters;  // query pairs appended by UrlPrinter::UrlToString
    EHttpScheme scheme = HTTP_SCHEME_HTTP;
    std::string host;  // host name only
    uint16_t port = 0;  // 0: the scheme's default port
    int32_t retries = 0;  // resends left after a server error (status 500 or above)
    int32_t timeout = 5;  // seconds: connect and read limit of each attempt, and a synchronous caller's wait
    std::string requestId;
    // Why the last attempt got no answer; empty while none failed. Set by the client, not the caller.
    HttpFailure failure;

    // Microseconds from 2014-03-01 00:00:00 UTC to now, upper-case hexadecimal.
    static std::string MakeRequestId();
};

}  // namespace Http
}  // namespace OrvaneClient
