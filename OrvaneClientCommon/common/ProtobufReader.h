// Reads frames from the local service connection: a two-byte big-endian header length, a
// `Header`, then `size` bytes of body. Bytes are gathered in a 5000-byte buffer, so a frame may
// arrive split or joined with the next one in any way; a frame larger than the buffer can never be
// read. The socket is not owned and must outlive the reader. One reader per connection, used by
// one thread at a time; nothing here throws or locks: every failure is a result and one log line.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "orvane_desktop_service.pb.h"
#include "zeq_pb.pb.h"

namespace OrvaneClient {

class ProtobufReader {
public:
    enum EReadResult {
        READ_WHOLE_PACKET = 0,  // header and content filled with one frame
        READ_NEED_MORE = 1,     // the frame is not complete yet; call again
        READ_ERROR = 2,         // another failure, a receive timeout included; held bytes stay
        READ_BAD_HEADER = 3,    // the header did not parse; held bytes were discarded
        READ_CLOSED = 4,        // the peer closed, the network failed or the frame cannot fit
    };

    static constexpr size_t kBufferSize = 5000;

    // Switches on TCP_NODELAY and SO_KEEPALIVE for the socket.
    explicit ProtobufReader(Poco::Net::StreamSocket& socket);
    ProtobufReader(const ProtobufReader&) = delete;
    ProtobufReader& operator=(const ProtobufReader&) = delete;

    // Returns a frame already held whole without touching the socket; otherwise receives once,
    // waiting at most `timeoutSeconds` (which must be positive: 0 would wait without end), and
    // returns the frame if that completed it. On success
    // `header` and `content` are replaced; on any other result they are left alone.
    EReadResult readWholePacket(zeq::protocols::pb::Header& header, std::string& content, int timeoutSeconds);
    // The same with the wait as a time span (positive), for callers that wait less than a second.
    EReadResult readWholePacket(zeq::protocols::pb::Header& header, std::string& content,
                                const Poco::Timespan& timeout);

    // True while the buffer holds bytes not yet returned (part of a frame, or whole frames).
    bool hasData() const;

    // True when the header announces a body and `content` holds at least that many bytes;
    // otherwise logs why parsing `messageName` is impossible.
    static bool checkHeaderIntegrity(const std::string& messageName, const std::string& content,
                                     const zeq::protocols::pb::Header& header);

    // The integrity check, then parsing of the first `header.size()` bytes of `content`.
    static bool ParseLaunchElevatedRequest(const std::string& content, const zeq::protocols::pb::Header& header,
                                           orvane::protocols::desktop_service::LaunchElevatedRequest& message);
    static bool ParseLaunchElevatedResponse(const std::string& content, const zeq::protocols::pb::Header& header,
                                            orvane::protocols::desktop_service::LaunchElevatedResponse& message);
    static bool ParseFixDirectoryPrivilegesRequest(
        const std::string& content, const zeq::protocols::pb::Header& header,
        orvane::protocols::desktop_service::FixDirectoryPrivilegesRequest& message);
    static bool ParseLibraryInfoResponse(const std::string& content, const zeq::protocols::pb::Header& header,
                                         orvane::protocols::desktop_service::LibraryInfoResponse& message);

private:
    // Takes one whole frame off the front of the buffer when it holds one; never touches the
    // socket. Returns READ_WHOLE_PACKET, READ_NEED_MORE, READ_BAD_HEADER or READ_CLOSED (the frame
    // announced cannot fit the buffer).
    EReadResult takeHeldFrame(zeq::protocols::pb::Header& header, std::string& content);

    Poco::Net::StreamSocket& m_socket;
    std::array<char, kBufferSize> m_buffer{};
    size_t m_held = 0;
};

}  // namespace OrvaneClient
