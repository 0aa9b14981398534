// Writes frames to the local service connection: a two-byte big-endian header length, a `Header`,
// then the body. Each frame goes to the socket in one send; a frame that would not fit the peer's
// 5000-byte receive buffer is refused instead of being sent. The socket is not owned and must
// outlive the writer. One writer per connection, used by one thread at a time. Every send returns
// true once the whole frame was handed to the socket, or logs the failure and returns false.
#pragma once

#include <string>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Optional.h>

#include "orvane_desktop_service.pb.h"
#include "zeq_pb.pb.h"

namespace OrvaneClient {

class ProtobufWriter {
public:
    // An absent request sequence number leaves `oseq` out of the header; an absent answered
    // sequence number is written as `rseq` 0.
    using SequenceNumber = Poco::Optional<unsigned int>;

    static constexpr size_t kMaxFrameSize = 5000;

    // Switches on TCP_NODELAY and SO_KEEPALIVE for the socket.
    explicit ProtobufWriter(Poco::Net::StreamSocket& socket);
    ProtobufWriter(const ProtobufWriter&) = delete;
    ProtobufWriter& operator=(const ProtobufWriter&) = delete;

    // Requests (type 7, 5, 1): `oseq` as given, `rseq` 0, no `code`.
    bool sendFixDirectoryPrivilegesRequest(SequenceNumber oseq, const std::string& directory);
    bool sendLaunchElevatedRequest(SequenceNumber oseq, const std::string& processPath,
                                   const std::string& commandLineArgs, const std::string& workingDir, bool elevated);
    bool sendLibraryInfoRequest(SequenceNumber oseq);

    // Answers (type 6, 2, 4): no `oseq`, `rseq` as given, `code` OK.
    bool sendLaunchElevatedResponse(SequenceNumber rseq, unsigned int pid);
    bool sendLibraryInfoResponse(SequenceNumber rseq, const std::string& location);
    bool sendAuthInfoResponse(SequenceNumber rseq, const std::string& refreshToken);

    // A header-only answer to a request of type 1, 3, 5 or 7: the request's type plus one, `rseq`
    // the request's `oseq` (0 when it had none) and `code`. Any other request type is refused
    // with a warning and nothing is sent.
    bool sendGenericResponse(const zeq::protocols::pb::Header& requestHeader, zeq::protocols::pb::Response::Code code);

    // The bytes of one frame. False, with `frame` untouched, when it would exceed kMaxFrameSize.
    static bool EncodeFrame(const zeq::protocols::pb::Header& header, const std::string& body, std::string& frame);

private:
    // Builds the header (`sort` 1, `type`, `size` = body length, `oseq` when given, `rseq` given
    // or 0, `code` when given), sends the frame and logs the outcome; `name` completes the error
    // line "error sending <name>: ...".
    bool sendContentImpl(SequenceNumber oseq, SequenceNumber rseq, unsigned int type,
                         const google::protobuf::MessageLite* body,
                         Poco::Optional<zeq::protocols::pb::Response::Code> code, const char* name);
    // Sends one encoded frame; throws a Poco::Exception on any failure.
    void sendFrame(const zeq::protocols::pb::Header& header, const std::string& body);

    Poco::Net::StreamSocket& m_socket;
};

}  // namespace OrvaneClient
