/*
 * Turns the byte stream of a socket into whole frames, and frame bodies into typed messages.
 * readWholePacket first tries to cut a frame from the bytes already held; only when they are too
 * few does it receive once and try again. Bytes beyond the returned frame stay at the front of the
 * buffer, so the result of a call depends on what earlier calls left there. The static Parse
 * methods use none of that state and work on the header and content that a successful read filled
 * in.
 */
#include "common/ProtobufReader.h"

#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

const size_t kLengthPrefixSize = 2;

template <typename Message>
bool ParseBody(const char* messageName, const std::string& content, const zeq::protocols::pb::Header& header,
               Message& message)
{
    // The check has to come first: ParseFromArray reads as many bytes as it is told, so a header
    // size above content.size() would run past the end of the string. A failed check leaves
    // `message` untouched, while a failed parse may leave it partly filled.
    if (!ProtobufReader::checkHeaderIntegrity(messageName, content, header)) return false;
    if (!message.ParseFromArray(content.data(), static_cast<int>(header.size()))) {
        Logger::LogWarning("Failed parsing %s", messageName);
        return false;
    }
    return true;
}

}  // namespace

ProtobufReader::ProtobufReader(Poco::Net::StreamSocket& socket) : m_socket(socket)
{
    try {
        m_socket.setNoDelay(true);
        m_socket.setKeepAlive(true);
    } catch (const Poco::Exception& e) {
        // A socket that refuses options fails again, and is reported, on the first read.
        Logger::LogWarning("Unable to set socket options for ProtobufReader: %s", e.displayText().c_str());
    }
}

// Held bytes have already left the socket, so waiting for the socket to become readable does not
// announce them.
bool ProtobufReader::hasData() const { return m_held > 0; }

ProtobufReader::EReadResult ProtobufReader::takeHeldFrame(zeq::protocols::pb::Header& header, std::string& content)
{
    if (m_held < kLengthPrefixSize) return READ_NEED_MORE;
    // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed. Bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    const size_t headerSize = (static_cast<size_t>(static_cast<unsigned char>(m_buffer[0])) << 8) |
                              static_cast<size_t>(static_cast<unsigned char>(m_buffer[1]));
    if (kLengthPrefixSize + headerSize > kBufferSize) {
        Logger::LogError("Message header of %zu bytes cannot fit the %zu-byte receive buffer", headerSize, kBufferSize);
        m_held = 0;
        return READ_CLOSED;
    }
    if (m_held < kLengthPrefixSize + headerSize) return READ_NEED_MORE;

    zeq::protocols::pb::Header parsed;
    if (!parsed.ParseFromArray(m_buffer.data() + kLengthPrefixSize, static_cast<int>(headerSize))) {
        Logger::LogWarning("Parse error while reading message of size %hu", static_cast<unsigned short>(headerSize));
        // The body length is known only from the header, so without it the start of the next frame
        // cannot be found and all held bytes are given up.
        m_held = 0;
        return READ_BAD_HEADER;
    }

    const size_t bodySize = parsed.size();
    // A 6-byte header announcing a 10-byte body makes a frame of 2 + 6 + 10 = 18 bytes. If 20
    // bytes are held, the last 2 begin the next frame.
    const size_t frameSize = kLengthPrefixSize + headerSize + bodySize;
    if (frameSize > kBufferSize) {
        // Waiting would only fill the buffer: the rest of this stream can never be framed again.
        Logger::LogError("Message of %zu bytes cannot fit the %zu-byte receive buffer", frameSize, kBufferSize);
        m_held = 0;
        return READ_CLOSED;
    }
    if (m_held < frameSize) return READ_NEED_MORE;

    // The caller's objects change only from here on, after the last return that reports anything
    // but a whole frame.
    header.Swap(&parsed);
    content.assign(m_buffer.data() + kLengthPrefixSize + headerSize, bodySize);
    // Source and destination overlap when more than one frame's length is left over, which memmove
    // allows and memcpy does not.
    std::memmove(m_buffer.data(), m_buffer.data() + frameSize, m_held - frameSize);
    m_held -= frameSize;
    return READ_WHOLE_PACKET;
}

ProtobufReader::EReadResult ProtobufReader::readWholePacket(zeq::protocols::pb::Header& header, std::string& content,
                                                            int timeoutSeconds)
{
    return readWholePacket(header, content, Poco::Timespan(timeoutSeconds, 0));
}

ProtobufReader::EReadResult ProtobufReader::readWholePacket(zeq::protocols::pb::Header& header, std::string& content,
                                                            const Poco::Timespan& timeout)
{
    // A frame that arrived joined to the previous one is returned without waiting for more bytes.
    EReadResult held = takeHeldFrame(header, content);
    if (held != READ_NEED_MORE) return held;

    try {
        // The wait covers this one receive, not the whole frame: a caller that loops on
        // READ_NEED_MORE gets a full wait each time.
        m_socket.setReceiveTimeout(timeout);
        // At least one byte of room is left here, because READ_NEED_MORE means m_held is below a
        // length that fits the buffer. A request for 0 bytes could return 0 and look like a closed
        // connection.
        const int received = m_socket.receiveBytes(m_buffer.data() + m_held, static_cast<int>(kBufferSize - m_held));
        if (received <= 0) {
            Logger::LogInfo("Connection closed by remote host");
            return READ_CLOSED;
        }
        m_held += static_cast<size_t>(received);
    } catch (const Poco::Net::NetException& e) {
        Logger::LogError("NetException during ProtobufReader::readWholePacket: %s", e.displayText().c_str());
        return READ_CLOSED;
    } catch (const Poco::Exception& e) {
        // Poco's TimeoutException is not a NetException, so an expired wait ends here and not as a
        // closed connection.
        Logger::LogError("Exception during ProtobufReader::readWholePacket: %s", e.displayText().c_str());
        return READ_ERROR;
    }
    return takeHeldFrame(header, content);
}

bool ProtobufReader::checkHeaderIntegrity(const std::string& messageName, const std::string& content,
                                          const zeq::protocols::pb::Header& header)
{
    // readWholePacket does return a frame without a body, with empty content, but it is refused
    // here; such a frame can only be understood from its header.
    if (header.size() == 0) {
        Logger::LogWarning("Failed parsing %s because header.size()==0", messageName.c_str());
        return false;
    }
    if (content.size() < header.size()) {
        Logger::LogWarning("Failed parsing %s because header.size()==%u and contentBuffer.size()==%u",
                           messageName.c_str(), header.size(), static_cast<unsigned>(content.size()));
        return false;
    }
    return true;
}

bool ProtobufReader::ParseLaunchElevatedRequest(const std::string& content, const zeq::protocols::pb::Header& header,
                                                orvane::protocols::desktop_service::LaunchElevatedRequest& message)
{
    return ParseBody("LaunchElevatedRequest", content, header, message);
}

bool ProtobufReader::ParseLaunchElevatedResponse(const std::string& content, const zeq::protocols::pb::Header& header,
                                                 orvane::protocols::desktop_service::LaunchElevatedResponse& message)
{
    return ParseBody("LaunchElevatedResponse", content, header, message);
}

bool ProtobufReader::ParseFixDirectoryPrivilegesRequest(
    const std::string& content, const zeq::protocols::pb::Header& header,
    orvane::protocols::desktop_service::FixDirectoryPrivilegesRequest& message)
{
    return ParseBody("FixDirectoryPrivilegesRequest", content, header, message);
}

bool ProtobufReader::ParseLibraryInfoResponse(const std::string& content, const zeq::protocols::pb::Header& header,
                                              orvane::protocols::desktop_service::LibraryInfoResponse& message)
{
    return ParseBody("LibraryInfoResponse", content, header, message);
}

}  // namespace OrvaneClient
