#include "store-emulator/ResponseWriter.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <fstream>

namespace OrvaneEmulator {

namespace {

bool ParseNumber(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    Poco::UInt64 parsed = 0;
    if (!Poco::NumberParser::tryParseUnsigned64(text, parsed)) return false;
    value = parsed;
    return true;
}

}  // namespace

ResponseWriter::RangeResult ResponseWriter::ParseRange(const std::string& header, uint64_t length, uint64_t& first,
                                                       uint64_t& last)
{
    const std::string value = Poco::trim(header);
    static const std::string unit = "bytes=";
    if (value.size() <= unit.size() || Poco::icompare(value.substr(0, unit.size()), unit) != 0) return RangeResult::None;
    const std::string ranges = Poco::trim(value.substr(unit.size()));
    if (ranges.find(',') != std::string::npos) return RangeResult::None;
    const size_t dash = ranges.find('-');
    if (dash == std::string::npos) return RangeResult::None;
    const std::string from = Poco::trim(ranges.substr(0, dash));
    const std::string to = Poco::trim(ranges.substr(dash + 1));
    uint64_t a = 0, b = 0;
    if (from.empty()) {
        // Suffix range: the last b bytes.
        if (!ParseNumber(to, b)) return RangeResult::None;
        if (b == 0 || length == 0) return RangeResult::Unsatisfiable;
        first = length - std::min(b, length);
        last = length - 1;
        return RangeResult::Satisfiable;
    }
    if (!ParseNumber(from, a)) return RangeResult::None;
    if (!to.empty()) {
        if (!ParseNumber(to, b) || b < a) return RangeResult::None;
    } else {
        b = UINT64_MAX;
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
        switch (ParseRange(request.get("Range"), total, first, last)) {
        case RangeResult::Satisfiable:
            status = 206;
            start = first;
            length = last - first + 1;
            response.set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(total));
            break;
        case RangeResult::Unsatisfiable:
            status = 416;
            length = 0;
            response.set("Content-Range", "bytes */" + std::to_string(total));
            break;
        case RangeResult::None:
            break;
        }
    }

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

    std::ostream& out = response.send();
    const uint64_t toSend = dropAfter >= 0 ? static_cast<uint64_t>(dropAfter) : length;
    std::ifstream file;
    if (answer.bodyFromFile) {
        file.open(answer.filePath, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(answer.fileOffset + start));
    }
    std::string chunk;
    uint64_t sent = 0;
    while (sent < toSend && out) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, toSend - sent));
        if (answer.bodyFromFile) {
            chunk.resize(n);
            file.read(&chunk[0], static_cast<std::streamsize>(n));
            if (static_cast<size_t>(file.gcount()) != n) {
                // The object changed under us: end the connection rather than send wrong bytes.
                out.flush();
                Abort(request);
                outcome.dropped = true;
                return outcome;
            }
        } else {
            chunk.assign(answer.body, static_cast<size_t>(start + sent), n);
        }
        if (corruptAt >= 0 && static_cast<uint64_t>(corruptAt) >= sent && static_cast<uint64_t>(corruptAt) < sent + n) {
            chunk[static_cast<size_t>(corruptAt - static_cast<int64_t>(sent))] ^= static_cast<char>(0xFF);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        sent += n;
    }
    out.flush();
    if (dropAfter >= 0) {
        Abort(request);
        outcome.dropped = true;
    }
    return outcome;
}

}  // namespace OrvaneEmulator
