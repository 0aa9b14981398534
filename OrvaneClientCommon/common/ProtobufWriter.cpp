/*
 * Builds request and answer messages, wraps each in a header and sends it as one frame. The typed
 * send methods fill a body and pass it to sendContentImpl, which serializes it, writes the header
 * and calls sendFrame; sendGenericResponse builds its own header and joins the path at sendFrame.
 * Below that point failures travel as Poco exceptions, and the two callers of sendFrame turn them
 * into a log line and false. No state is kept between sends, so numbering requests and matching
 * answers to them is up to the caller.
 */
#include "common/ProtobufWriter.h"

#include <sys/socket.h>

#include <Poco/Exception.h>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

using zeq::protocols::pb::Header;
using zeq::protocols::pb::Response;
namespace service = orvane::protocols::desktop_service;

const size_t kLengthPrefixSize = 2;

// -1 stands for an absent sequence number in log lines.
long long LoggedSequence(const ProtobufWriter::SequenceNumber& sequence)
{
    // Widening before the choice keeps the largest sequence number, 4294967295, distinct from the
    // -1 of an absent one.
    return sequence.isSpecified() ? static_cast<long long>(sequence.value()) : -1LL;
}

}  // namespace

ProtobufWriter::ProtobufWriter(Poco::Net::StreamSocket& socket) : m_socket(socket)
{
    // Both options share one try block, so when the first is refused the second is not attempted;
    // the writer is constructed either way.
    try {
        m_socket.setNoDelay(true);
        m_socket.setKeepAlive(true);
    } catch (const Poco::Exception& e) {
        // A socket that refuses options fails again, and is reported, on the first send.
        Logger::LogWarning("Unable to set socket options for ProtobufWriter: %s", e.displayText().c_str());
    }
}

bool ProtobufWriter::EncodeFrame(const Header& header, const std::string& body, std::string& frame)
{
    const size_t headerSize = header.ByteSizeLong();
    const size_t frameSize = kLengthPrefixSize + headerSize + body.size();
    // This limit also guarantees that the header length fits the two prefix bytes, which could
    // hold at most 65535.
    if (frameSize > kMaxFrameSize) return false;

    std::string encoded;
    encoded.reserve(frameSize);
    // High byte first, as the reader expects: a 300-byte header is written as 0x01 0x2C.
    encoded.push_back(static_cast<char>((headerSize >> 8) & 0xFF));
    encoded.push_back(static_cast<char>(headerSize & 0xFF));
    // Appending keeps the two prefix bytes already in the string, which SerializeToString would
    // replace. It fails when a required header field is not set.
    if (!header.AppendToString(&encoded)) return false;
    encoded.append(body);
    // Swapping last is what leaves the caller's `frame` unchanged on both failure returns.
    frame.swap(encoded);
    return true;
}

void ProtobufWriter::sendFrame(const Header& header, const std::string& body)
{
    std::string frame;
    if (!EncodeFrame(header, body, frame)) {
        throw Poco::InvalidArgumentException("frame exceeds the " + std::to_string(kMaxFrameSize) +
                                             "-byte limit or its header is incomplete");
    }
    // One send per frame, so the peer normally receives it in one piece. MSG_NOSIGNAL turns a
    // peer that went away into an exception here instead of a SIGPIPE that ends the process.
    const int sent = m_socket.sendBytes(frame.data(), static_cast<int>(frame.size()), MSG_NOSIGNAL);
    // After a short send the peer holds only the start of a frame, so it counts as a failure and
    // not as a partial success.
    if (sent != static_cast<int>(frame.size())) {
        throw Poco::IOException("sent " + std::to_string(sent) + " of " + std::to_string(frame.size()) + " bytes");
    }
}

bool ProtobufWriter::sendContentImpl(SequenceNumber oseq, SequenceNumber rseq, unsigned int type,
                                     const google::protobuf::MessageLite* body, Poco::Optional<Response::Code> code,
                                     const char* name)
{
    try {
        std::string bodyBytes;
        // A null body is allowed and gives an empty one with `size` 0. The throw lands in the
        // handler below, so a body that cannot be serialized is reported like a failed send.
        if (body && !body->SerializeToString(&bodyBytes)) {
            throw Poco::InvalidArgumentException("the body could not be serialized");
        }
        Header header;
        header.set_sort(1);
        header.set_type(type);
        // The reader finds the end of the frame from this value, so it must be the length of
        // exactly the bytes that sendFrame appends.
        header.set_size(static_cast<unsigned int>(bodyBytes.size()));
        if (oseq.isSpecified()) header.set_oseq(oseq.value());
        // `rseq` is written even for requests, where it is 0; on the wire an absent answered
        // number therefore looks the same as number 0.
        const unsigned int answered = rseq.isSpecified() ? rseq.value() : 0;
        header.SetExtension(Response::rseq, answered);
        if (code.isSpecified()) header.SetExtension(Response::code, code.value());

        sendFrame(header, bodyBytes);
        Logger::LogInfo("Sending message of type %u [Sequence Number: %lld], rseq %u completed OK", type,
                        LoggedSequence(oseq), answered);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("error sending %s: %s", name, e.displayText().c_str());
        return false;
    }
}

bool ProtobufWriter::sendFixDirectoryPrivilegesRequest(SequenceNumber oseq, const std::string& directory)
{
    service::FixDirectoryPrivilegesRequest body;
    body.set_directory(directory);
    return sendContentImpl(oseq, 0u, service::FIX_DIRECTORY_PRIVILEGES_REQUEST, &body, {},
                           "FixDirectoryPrivilegesRequest");
}

// The three strings share one frame with the header, so together they must stay somewhat below
// 5000 bytes; a longer command line makes this return false with nothing sent.
bool ProtobufWriter::sendLaunchElevatedRequest(SequenceNumber oseq, const std::string& processPath,
                                               const std::string& commandLineArgs, const std::string& workingDir,
                                               bool elevated)
{
    service::LaunchElevatedRequest body;
    body.set_process_path(processPath);
    body.set_command_line_args(commandLineArgs);
    body.set_working_dir(workingDir);
    body.set_elevated(elevated);
    return sendContentImpl(oseq, 0u, service::LAUNCH_ELEVATED_REQUEST, &body, {}, "LaunchElevatedRequest");
}

bool ProtobufWriter::sendLibraryInfoRequest(SequenceNumber oseq)
{
    // This request has no fields, so the type in the header says everything and no body is passed.
    return sendContentImpl(oseq, 0u, service::LIBRARY_INFO_REQUEST, nullptr, {}, "LibraryInfoRequest");
}

bool ProtobufWriter::sendLaunchElevatedResponse(SequenceNumber rseq, unsigned int pid)
{
    service::LaunchElevatedResponse body;
    body.set_pid(pid);
    // An answer passes an empty `oseq`, which leaves that field out; the requester recognizes its
    // answer by `rseq`.
    return sendContentImpl({}, rseq, service::LAUNCH_ELEVATED_RESPONSE, &body, Response::OK, "LaunchElevatedResponse");
}

bool ProtobufWriter::sendLibraryInfoResponse(SequenceNumber rseq, const std::string& location)
{
    service::LibraryInfoResponse body;
    body.set_location(location);
    return sendContentImpl({}, rseq, service::LIBRARY_INFO_RESPONSE, &body, Response::OK, "LibraryInfoResponse");
}

bool ProtobufWriter::sendAuthInfoResponse(SequenceNumber rseq, const std::string& refreshToken)
{
    service::AuthInfoResponse body;
    body.set_refresh_token(refreshToken);
    // The log line for a completed send shows the type and sequence numbers but not the body, so
    // the token does not appear in it.
    return sendContentImpl({}, rseq, service::AUTH_INFO_RESPONSE, &body, Response::OK, "AuthInfoResponse");
}

bool ProtobufWriter::sendGenericResponse(const Header& requestHeader, Response::Code code)
{
    const unsigned int requestType = requestHeader.type();
    // The list guards the `+ 1` below: a type may be added only if its response value directly
    // follows its request value.
    switch (requestType) {
    case service::LIBRARY_INFO_REQUEST:
    case service::AUTH_INFO_REQUEST:
    case service::LAUNCH_ELEVATED_REQUEST:
    case service::FIX_DIRECTORY_PRIVILEGES_REQUEST:
        break;
    default:
        Logger::LogWarning("Unknown header type during sendErrorReply: %u", requestType);
        return false;
    }

    // A launch request of type 5 with `oseq` 12 is answered with type 6 and `rseq` 12. Without an
    // `oseq` the answer carries `rseq` 0 and the log line shows -1.
    const unsigned int responseType = requestType + 1;
    const SequenceNumber requestSequence =
        requestHeader.has_oseq() ? SequenceNumber(requestHeader.oseq()) : SequenceNumber();
    const unsigned int answered = requestHeader.has_oseq() ? requestHeader.oseq() : 0;
    try {
        // Header only: neither `size` nor `oseq` is written.
        Header header;
        header.set_sort(1);
        header.set_type(responseType);
        header.SetExtension(Response::rseq, answered);
        header.SetExtension(Response::code, code);
        sendFrame(header, std::string());
        Logger::LogInfo("Sending response of type %u [Sequence Number: %lld], rseq %u completed OK", responseType,
                        LoggedSequence(requestSequence), answered);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("error sending error reply: %s", e.displayText().c_str());
        return false;
    }
}

}  // namespace OrvaneClient
