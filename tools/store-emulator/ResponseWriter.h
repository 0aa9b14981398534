// Puts a ServiceResponse on the wire: honours a single byte range ("bytes=a-b", "a-", "-n") with
// 206 and Content-Range; any other Range header (several ranges, reversed, malformed, numbers too
// large, past the end) gets 416, so that a client's mistake shows instead of passing as a whole
// object. Bodies go to the socket in large writes (sendfile on plain HTTP), and the body faults of
// the request apply (short body, corrupted byte, connection dropped before or during the answer).
// Runs on the serving thread; stateless.
#pragma once

#include "store-emulator/FaultRule.h"
#include "store-emulator/ServiceResponse.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace OrvaneEmulator {

class ResponseWriter {
public:
    struct Outcome {
        int status = 0;
        bool dropped = false;
        std::vector<std::string> appliedFaults;
    };

    static Outcome Write(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                         const ServiceResponse& answer, const std::vector<FaultRule>& faults);

    // Closes the request's connection at once, without a proper TLS or HTTP ending.
    static void Abort(Poco::Net::HTTPServerRequest& request);

    enum class RangeResult { Satisfiable, Unsatisfiable };
    // Reads a "Range" header for a body of `length` bytes; `first` and `last` are inclusive.
    // Anything but one well-formed, satisfiable byte range is Unsatisfiable.
    static RangeResult ParseRange(const std::string& header, uint64_t length, uint64_t& first, uint64_t& last);
};

}  // namespace OrvaneEmulator
