#include "store-emulator/ResponseWriter.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <memory>
#include <unistd.h>

namespace OrvaneEmulator {

namespace {

// Small enough that what was just read is still in the processor's cache when TLS encrypts it
// (larger chunks measured no faster); plain HTTP uses sendfile and no buffer at all.
const size_t kWriteChunk = 64 * 1024;

// One buffer per serving thread, made once: allocating (and faulting in) a fresh one per answer
// costs more than the copy itself.
char* ThreadBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[kWriteChunk]);
    return buffer.get();
}

// Decimal digits only; false on anything else and on values that do not fit 64 bits.
bool ParseNumber(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20) return false;
    uint64_t parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (parsed > (UINT64_MAX - digit) / 10) return false;
        parsed = parsed * 10 + digit;
    }
    value = parsed;
    return true;
}

// Closes a file descriptor on every way out.
class FileHandle {
public:
    explicit FileHandle(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileHandle()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Sends all `size` bytes; false when the peer is gone or the socket timed out.
bool SendAll(Poco::Net::StreamSocket& socket, const char* data, size_t size)
{
    try {
        while (size > 0) {
            const int sent = socket.sendBytes(data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Plain sockets only: the kernel copies the file to the socket without passing through here.
bool SendFile(int socketFd, int fileFd, uint64_t offset, uint64_t count)
{
    off_t position = static_cast<off_t>(offset);
    while (count > 0) {
        const ssize_t sent = ::sendfile(socketFd, fileFd, &position, static_cast<size_t>(std::min<uint64_t>(count, 1 << 30)));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;  // error, send timeout, or the file shrank
        count -= static_cast<uint64_t>(sent);
    }
    return true;
}

}  // namespace

ResponseWriter::RangeResult ResponseWriter::ParseRange(const std::string& header, uint64_t length, uint64_t& first,
                                                       uint64_t& last)
{
    const std::string value = Poco::trim(header);
    static const std::string unit = "bytes=";
    if (value.size() <= unit.size() || Poco::icompare(value.substr(0, unit.size()), unit) != 0) {
        return RangeResult::Unsatisfiable;
    }
    const std::string range = Poco::trim(value.substr(unit.size()));
    const size_t dash = range.find('-');
    if (dash == std::string::npos || range.find('-', dash + 1) != std::string::npos) return RangeResult::Unsatisfiable;
    const std::string from = Poco::trim(range.substr(0, dash));
    const std::string to = Poco::trim(range.substr(dash + 1));
    uint64_t a = 0, b = 0;
    if (from.empty()) {
        // Suffix range: the last b bytes.
        if (!ParseNumber(to, b) || b == 0 || length == 0) return RangeResult::Unsatisfiable;
        first = length - std::min(b, length);
        last = length - 1;
        return RangeResult::Satisfiable;
    }
    if (!ParseNumber(from, a)) return RangeResult::Unsatisfiable;
    if (to.empty()) {
        b = UINT64_MAX;
    } else if (!ParseNumber(to, b) || b < a) {
        return RangeResult::Unsatisfiable;
    }
    if (a >= length) return RangeResult::Unsatisfiable;
    first = a;
    last = std::min(b, length - 1);
    return RangeResult::Satisfiable;
}

void ResponseWriter::Abort(Poco::Net::HTTPServerRequest& request)
{
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return;
    Poco::Net::StreamSocket& socket = impl->socket();
    try {
        // A zero linger turns the close into a reset: the peer sees the connection die.
        socket.setLinger(true, 0);
    } catch (const Poco::Exception&) {
    }
    try {
        socket.close();
    } catch (const Poco::Exception&) {
    }
}

ResponseWriter::Outcome ResponseWriter::Write(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response, const ServiceResponse& answer,
                                              const std::vector<FaultRule>& faults)
{
    Outcome outcome;
    for (const FaultRule& fault : faults) {
        if (fault.kind == FaultKind::DropConnection && fault.byteOffset < 0) {
            outcome.appliedFaults.push_back(FaultRule::KindName(fault.kind));
            outcome.dropped = true;
            Abort(request);
            return outcome;
        }
    }

    int status = answer.status;
    uint64_t start = 0;
    uint64_t length = answer.bodyLength();
    const uint64_t total = length;
    if (answer.acceptsRanges) response.set("Accept-Ranges", "bytes");
    if (answer.acceptsRanges && status == 200 && request.has("Range")) {
        uint64_t first = 0, last = 0;
        if (ParseRange(request.get("Range"), total, first, last) == RangeResult::Satisfiable) {
            status = 206;
            start = first;
            length = last - first + 1;
            response.set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(total));
        } else {
            status = 416;
            length = 0;
            response.set("Content-Range", "bytes */" + std::to_string(total));
        }
    }
    const bool fromFile = answer.bodyFromFile && status != 416;

    int64_t corruptAt = -1;
    int64_t dropAfter = -1;
    for (const FaultRule& fault : faults) {
        if (fault.kind == FaultKind::ShortBody) {
            length -= std::min<uint64_t>(fault.bytesMissing, length);
            outcome.appliedFaults.push_back(FaultRule::KindName(fault.kind));
        } else if (fault.kind == FaultKind::CorruptByte) {
            const int64_t at = fault.byteOffset >= 0 ? fault.byteOffset : static_cast<int64_t>(length / 2);
            if (static_cast<uint64_t>(at) < length) {
                corruptAt = at;
                outcome.appliedFaults.push_back(FaultRule::KindName(fault.kind));
            }
        } else if (fault.kind == FaultKind::DropConnection) {
            dropAfter = std::min<int64_t>(fault.byteOffset, static_cast<int64_t>(length));
            outcome.appliedFaults.push_back(FaultRule::KindName(fault.kind));
        }
    }

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setContentType(answer.contentType);
    for (const auto& header : answer.headers) response.add(header.first, header.second);
    response.setContentLength64(static_cast<Poco::Int64>(length));
    outcome.status = status;
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) {
        response.send();
        return outcome;
    }

    FileHandle file(fromFile ? answer.filePath : std::string());
    if (fromFile && file.fd() < 0) {
        // Published objects are replaced by rename, never removed while referenced; a missing one
        // is a broken data folder, and a half answer would look like a network fault.
        Abort(request);
        outcome.dropped = true;
        return outcome;
    }

    // The headers leave through POCO's stream; the body goes straight to the socket in large
    // writes, since the stream would cut it into 4 KiB pieces.
    if (auto* server = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)) {
        try {
            // The last small segment of an answer must not wait for the peer's delayed ACK: the
            // client sends its next range request only once this answer is complete.
            server->socket().setNoDelay(true);
        } catch (const Poco::Exception&) {
        }
    }
    std::ostream& headerStream = response.send();
    headerStream.flush();
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl || !headerStream) {
        outcome.dropped = true;
        return outcome;
    }
    Poco::Net::StreamSocket& socket = impl->socket();
    const bool secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket.impl()) != nullptr;
    const uint64_t toSend = dropAfter >= 0 ? static_cast<uint64_t>(dropAfter) : length;

    bool complete = true;
    bool readFailed = false;
    if (fromFile && !secure && corruptAt < 0) {
        complete = SendFile(socket.impl()->sockfd(), file.fd(), answer.fileOffset + start, toSend);
    } else if (fromFile) {
        char* buffer = ThreadBuffer();
        uint64_t sent = 0;
        while (complete && sent < toSend) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kWriteChunk, toSend - sent));
            const ssize_t got = ::pread(file.fd(), buffer, n, static_cast<off_t>(answer.fileOffset + start + sent));
            if (got < 0 && errno == EINTR) continue;
            // The object changed under us: end the connection rather than send wrong bytes.
            if (got <= 0) {
                complete = false;
                readFailed = true;
                break;
            }
            if (corruptAt >= 0 && static_cast<uint64_t>(corruptAt) >= sent &&
                static_cast<uint64_t>(corruptAt) < sent + static_cast<uint64_t>(got)) {
                buffer[static_cast<size_t>(static_cast<uint64_t>(corruptAt) - sent)] ^= static_cast<char>(0xFF);
            }
            complete = SendAll(socket, buffer, static_cast<size_t>(got));
            sent += static_cast<uint64_t>(got);
        }
    } else if (toSend > 0) {
        std::string body = answer.body.substr(static_cast<size_t>(start), static_cast<size_t>(toSend));
        if (corruptAt >= 0 && static_cast<uint64_t>(corruptAt) < body.size()) {
            body[static_cast<size_t>(corruptAt)] ^= static_cast<char>(0xFF);
        }
        complete = SendAll(socket, body.data(), body.size());
    }
    // A peer that left early is its own business; the answer still counts as given.
    if (!complete || dropAfter >= 0) Abort(request);
    if (readFailed || dropAfter >= 0) outcome.dropped = true;
    return outcome;
}

}  // namespace OrvaneEmulator
