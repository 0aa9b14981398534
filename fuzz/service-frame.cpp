// Frames from the local service connection: the input is every byte the peer sends before it
// closes, read through a real socket (one end of a socket pair) in whatever pieces the reader
// takes. Every whole frame is parsed as each message the client and the service exchange. The
// reader must end with a result, never hold more than its buffer, and never wait once the peer
// has closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "FuzzCheck.h"
#include "common/ProtobufReader.h"

namespace {

// A connected stream socket over a descriptor the socket then owns.
class DescriptorSocket : public Poco::Net::StreamSocket {
public:
    explicit DescriptorSocket(int fd) : Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fd)) {}
};

// Within what one socket pair buffers, so the writer never waits for the reader.
constexpr size_t kMaxInput = 65536;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The protobuf library writes a line for every message missing a required field; the reader
    // already reports those, and millions of lines would only slow the run.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace OrvaneClient;
    namespace ds = orvane::protocols::desktop_service;
    if (size > kMaxInput) return 0;
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        FUZZ_CHECK(n > 0);
        sent += static_cast<size_t>(n);
    }
    ::close(fds[1]);

    DescriptorSocket socket(fds[0]);
    ProtobufReader reader(socket);
    // Each turn takes a frame or receives bytes; the input runs out within this many turns.
    const size_t maxTurns = size + 2;
    size_t turns = 0;
    for (;; ++turns) {
        FUZZ_CHECK(turns <= maxTurns);
        zeq::protocols::pb::Header header;
        std::string content;
        const ProtobufReader::EReadResult result = reader.readWholePacket(header, content, Poco::Timespan(0, 200000));
        if (result == ProtobufReader::READ_CLOSED || result == ProtobufReader::READ_ERROR) break;
        if (result != ProtobufReader::READ_WHOLE_PACKET) continue;
        FUZZ_CHECK(content.size() == header.size());
        FUZZ_CHECK(content.size() <= ProtobufReader::kBufferSize);
        ds::LaunchElevatedRequest launchRequest;
        ProtobufReader::ParseLaunchElevatedRequest(content, header, launchRequest);
        ds::LaunchElevatedResponse launchResponse;
        ProtobufReader::ParseLaunchElevatedResponse(content, header, launchResponse);
        ds::FixDirectoryPrivilegesRequest fixRequest;
        ProtobufReader::ParseFixDirectoryPrivilegesRequest(content, header, fixRequest);
        ds::LibraryInfoResponse libraryInfo;
        ProtobufReader::ParseLibraryInfoResponse(content, header, libraryInfo);
    }
    return 0;
}
