// Test helpers for the service frame protocol: frames encoded and decoded by hand with the
// generated code (so the reader and writer are checked against an independent framing), a
// connected socket pair on 127.0.0.1, and a capture of the log lines written meanwhile.
// Every wait here is bounded.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "support/LogCapture.h"
#include "orvane_desktop_service.pb.h"
#include "zeq_pb.pb.h"

namespace OrvaneTest {

namespace pb = zeq::protocols::pb;
namespace service = orvane::protocols::desktop_service;

inline std::string HeaderLengthPrefix(size_t headerLength)
{
    return std::string{static_cast<char>((headerLength >> 8) & 0xFF), static_cast<char>(headerLength & 0xFF)};
}

// One frame encoded by hand: big-endian header length, header, body.
inline std::string MakeFrame(const pb::Header& header, const std::string& body = std::string())
{
    const std::string encoded = header.SerializePartialAsString();
    return HeaderLengthPrefix(encoded.size()) + encoded + body;
}

inline pb::Header MakeHeader(unsigned type, unsigned size, unsigned oseq)
{
    pb::Header header;
    header.set_sort(1);
    header.set_type(type);
    header.set_size(size);
    header.set_oseq(oseq);
    header.SetExtension(pb::Response::rseq, 0u);
    return header;
}

// A connected pair of stream sockets on 127.0.0.1.
struct LoopbackPair {
    LoopbackPair() : listener(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        client.connect(listener.address(), Poco::Timespan(5, 0));
        server = listener.acceptConnection();
    }
    Poco::Net::ServerSocket listener;
    Poco::Net::StreamSocket client;
    Poco::Net::StreamSocket server;
};

// Reads exactly `length` bytes; false on timeout, close or error.
inline bool ReadExactly(Poco::Net::StreamSocket& socket, size_t length, std::string& out,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    out.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (out.size() < length) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        try {
            socket.setReceiveTimeout(Poco::Timespan(left.count()));
            const int want = static_cast<int>(std::min(length - out.size(), sizeof(buffer)));
            const int got = socket.receiveBytes(buffer, want);
            if (got <= 0) return false;
            out.append(buffer, static_cast<size_t>(got));
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    return true;
}

// A frame decoded by hand from the stream.
struct RawFrame {
    std::string prefix;  // the two length bytes as sent
    pb::Header header;
    std::string body;
};

inline bool ReadFrameByHand(Poco::Net::StreamSocket& socket, RawFrame& frame,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    std::string encodedHeader;
    if (!ReadExactly(socket, 2, frame.prefix, timeout)) return false;
    const size_t headerLength = (static_cast<size_t>(static_cast<unsigned char>(frame.prefix[0])) << 8) |
                                static_cast<unsigned char>(frame.prefix[1]);
    if (!ReadExactly(socket, headerLength, encodedHeader, timeout)) return false;
    if (!frame.header.ParseFromString(encodedHeader)) return false;
    return ReadExactly(socket, frame.header.size(), frame.body, timeout);
}

// True when no byte arrives within `wait`.
inline bool NothingArrives(Poco::Net::StreamSocket& socket, std::chrono::milliseconds wait)
{
    return !socket.poll(Poco::Timespan(static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)),
                        Poco::Net::Socket::SELECT_READ);
}

}  // namespace OrvaneTest
