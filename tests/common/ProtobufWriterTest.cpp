/*
 * Drives ProtobufWriter's send operations over real loopback connections and checks three views of
 * the result: the bytes the peer receives, the sends counted on the client socket, and the
 * captured log lines. A frame is a two-byte header length with the high byte first, then the
 * protobuf header, then the body. The table-driven tests build a new log capture and connection
 * for each case, so counters start at zero and the peer's stream holds nothing from an earlier
 * case. The remaining tests call the static frame encoder directly to pin the length prefix and
 * size limit, or break the connection first to see how failures are reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <pthread.h>

#include <Poco/Net/StreamSocketImpl.h>

#include "common/ProtobufWriter.h"
#include "common/ServiceFrameTestSupport.h"

using namespace OrvaneClient;
using namespace OrvaneTest;
using SequenceNumber = ProtobufWriter::SequenceNumber;

namespace {

const Poco::Message::Priority kInfo = Poco::Message::PRIO_INFORMATION;
const Poco::Message::Priority kWarning = Poco::Message::PRIO_WARNING;
const Poco::Message::Priority kError = Poco::Message::PRIO_ERROR;

// Counts the writer's send calls on the socket, so "one send per frame" can be checked.
class CountingSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    // Counts before forwarding, so an attempt that throws in the base class is still recorded; a
    // zero in `sends` therefore means the writer did not reach the socket at all.
    int sendBytes(const void* buffer, int length, int flags) override
    {
        ++sends;
        // Adds the length asked for, not the length the base class reports as sent. With `sends`
        // at 1 it shows that the whole frame was handed over in a single call.
        bytes += length;
        return Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags);
    }
    std::atomic<int> sends{0};
    std::atomic<long> bytes{0};
};

// A writer on a counting client socket connected over loopback to a peer the test reads by hand.
struct WriterConnection {
    // Static because it runs inside a member initializer, before the struct is complete. The
    // socket takes ownership of `impl`, and the connect attempt gives up after five seconds.
    static Poco::Net::StreamSocket Connect(CountingSocketImpl* impl, const Poco::Net::SocketAddress& address)
    {
        Poco::Net::StreamSocket socket(impl);
        socket.connect(address, Poco::Timespan(5, 0));
        return socket;
    }

    // The members below depend on their declaration order: the listener must be bound before the
    // client connects, and the client must connect before the accept, which would otherwise block.
    // Port 0 lets the system pick a free port, so its address has to be read back from the
    // listener.
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    CountingSocketImpl* counter = new CountingSocketImpl;  // owned by `client`
    Poco::Net::StreamSocket client = Connect(counter, listener.address());
    Poco::Net::StreamSocket server = listener.acceptConnection();
    ProtobufWriter writer{client};
};

// Builds the incoming header that a generic response answers. Without a sequence number, `oseq`
// stays absent instead of being set to 0, so the two cases remain distinguishable.
pb::Header RequestHeader(unsigned type, SequenceNumber oseq)
{
    pb::Header header;
    header.set_sort(1);
    header.set_type(type);
    if (oseq.isSpecified()) header.set_oseq(oseq.value());
    return header;
}

}  // namespace

TEST(ProtobufWriterTest, SwitchesOnNoDelayAndKeepAlive)
{
    LoopbackPair pair;
    // Both options must start out off; otherwise the checks after construction would pass even if
    // the constructor did nothing.
    ASSERT_FALSE(pair.client.getNoDelay());
    ASSERT_FALSE(pair.client.getKeepAlive());
    ProtobufWriter writer(pair.client);
    EXPECT_TRUE(pair.client.getNoDelay());
    EXPECT_TRUE(pair.client.getKeepAlive());
}

// Every send operation puts exactly one frame on the wire, in one send, with the header fields
// its role calls for and its body encoded by the schema.
TEST(ProtobufWriterTest, EverySendOperationWritesItsFrameInOneSend)
{
    // These messages serve twice: their fields are the arguments of the sends below, and their
    // serialized form is the expected body. The path holds non-ASCII UTF-8 bytes, which must
    // arrive unchanged.
    service::FixDirectoryPrivilegesRequest fix;
    fix.set_directory("/opt/games/\xC3\x9Cnicode \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
    service::LaunchElevatedRequest launch;
    launch.set_process_path("/usr/bin/setup");
    launch.set_command_line_args("--quiet");
    launch.set_working_dir("/tmp/work");
    launch.set_elevated(false);
    service::LaunchElevatedResponse launched;
    launched.set_pid(4321);
    service::LibraryInfoResponse library;
    library.set_location("/srv/library");
    service::AuthInfoResponse auth;
    auth.set_refresh_token("refresh-token-value");

    struct Case {
        const char* name;
        std::function<bool(ProtobufWriter&)> send;
        unsigned type;
        // An unspecified `oseq` must be missing from the header, while the log shows it as -1.
        SequenceNumber oseq;
        // Expected even where the operation takes no `rseq`: the field is then present with the
        // value 0.
        unsigned rseq;
        // True for the response operations, which carry an OK code; requests must leave the code
        // out entirely.
        bool hasCode;
        std::string body;
        std::string logLine;
    };
    // The lambdas capture the messages above by reference, so the table must not outlive them. The
    // value 4000000000 is above 2147483647, the largest signed 32-bit number, so a signed
    // conversion on the way to the header or the log would show up as a negative number.
    const std::vector<Case> cases = {
        {"fix request", [&](ProtobufWriter& w) { return w.sendFixDirectoryPrivilegesRequest(41u, fix.directory()); }, 7,
         41u, 0, false, fix.SerializeAsString(), "Sending message of type 7 [Sequence Number: 41], rseq 0 completed OK"},
        {"fix request without oseq",
         [&](ProtobufWriter& w) { return w.sendFixDirectoryPrivilegesRequest({}, fix.directory()); }, 7, {}, 0, false,
         fix.SerializeAsString(), "Sending message of type 7 [Sequence Number: -1], rseq 0 completed OK"},
        {"large oseq", [&](ProtobufWriter& w) { return w.sendFixDirectoryPrivilegesRequest(4000000000u, "/d"); }, 7,
         4000000000u, 0, false, [] {
             service::FixDirectoryPrivilegesRequest m;
             m.set_directory("/d");
             return m.SerializeAsString();
         }(),
         "Sending message of type 7 [Sequence Number: 4000000000], rseq 0 completed OK"},
        {"launch request",
         [&](ProtobufWriter& w) {
             return w.sendLaunchElevatedRequest(5u, launch.process_path(), launch.command_line_args(),
                                                launch.working_dir(), launch.elevated());
         },
         5, 5u, 0, false, launch.SerializeAsString(), "Sending message of type 5 [Sequence Number: 5], rseq 0 completed OK"},
        {"library request", [](ProtobufWriter& w) { return w.sendLibraryInfoRequest(9u); }, 1, 9u, 0, false, "",
         "Sending message of type 1 [Sequence Number: 9], rseq 0 completed OK"},
        {"library request without oseq", [](ProtobufWriter& w) { return w.sendLibraryInfoRequest({}); }, 1, {}, 0, false,
         "", "Sending message of type 1 [Sequence Number: -1], rseq 0 completed OK"},
        {"launch response", [](ProtobufWriter& w) { return w.sendLaunchElevatedResponse(12u, 4321); }, 6, {}, 12, true,
         launched.SerializeAsString(), "Sending message of type 6 [Sequence Number: -1], rseq 12 completed OK"},
        {"library response without rseq",
         [&](ProtobufWriter& w) { return w.sendLibraryInfoResponse({}, library.location()); }, 2, {}, 0, true,
         library.SerializeAsString(), "Sending message of type 2 [Sequence Number: -1], rseq 0 completed OK"},
        {"auth response", [&](ProtobufWriter& w) { return w.sendAuthInfoResponse(3u, auth.refresh_token()); }, 4, {}, 3,
         true, auth.SerializeAsString(), "Sending message of type 4 [Sequence Number: -1], rseq 3 completed OK"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        WriterConnection connection;
        ASSERT_TRUE(c.send(connection.writer));

        RawFrame frame;
        ASSERT_TRUE(ReadFrameByHand(connection.server, frame));
        // The header is measured again after parsing, so the prefix is checked against what was
        // really received.
        EXPECT_EQ(frame.prefix, HeaderLengthPrefix(frame.header.ByteSizeLong()));
        EXPECT_EQ(connection.counter->sends.load(), 1);
        EXPECT_EQ(connection.counter->bytes.load(),
                  static_cast<long>(2 + frame.header.ByteSizeLong() + frame.body.size()));

        EXPECT_EQ(frame.header.sort(), 1u);
        EXPECT_EQ(frame.header.type(), c.type);
        // The size must be present even for the library requests, whose body is empty and whose
        // size is an explicit 0.
        EXPECT_TRUE(frame.header.has_size());
        EXPECT_EQ(frame.header.size(), c.body.size());
        EXPECT_EQ(frame.header.has_oseq(), c.oseq.isSpecified());
        if (c.oseq.isSpecified()) {
            EXPECT_EQ(frame.header.oseq(), c.oseq.value());
        }
        // Presence is checked apart from the value, because an absent extension would also read as
        // 0.
        EXPECT_TRUE(frame.header.HasExtension(pb::Response::rseq));
        EXPECT_EQ(frame.header.GetExtension(pb::Response::rseq), c.rseq);
        EXPECT_EQ(frame.header.HasExtension(pb::Response::code), c.hasCode);
        if (c.hasCode) {
            EXPECT_EQ(frame.header.GetExtension(pb::Response::code), pb::Response::OK);
        }
        EXPECT_EQ(frame.body, c.body);
        EXPECT_TRUE(log.contains(c.logLine, kInfo));
        // Rules out stray bytes after the frame, which reading a single frame would not notice.
        EXPECT_TRUE(NothingArrives(connection.server, std::chrono::milliseconds(20)));
    }
}

// The answer to a request is header-only: the request's type plus one, `rseq` from the request's
// `oseq`, the given code, and neither `size` nor `oseq`.
TEST(ProtobufWriterTest, GenericResponseAnswersEachRequestType)
{
    struct Case {
        unsigned requestType;
        SequenceNumber oseq;
        pb::Response::Code code;
        std::string logLine;
    };
    // The sequence number in the log line is the request's own `oseq`, although the reply header
    // carries none. For example, request type 7 with 3000000000 gives a reply of type 8 with
    // `rseq` 3000000000, and a request without `oseq` logs -1 but answers with `rseq` 0.
    const std::vector<Case> cases = {
        {1, 41u, pb::Response::OK, "Sending response of type 2 [Sequence Number: 41], rseq 41 completed OK"},
        {3, {}, pb::Response::UNAUTHORIZED, "Sending response of type 4 [Sequence Number: -1], rseq 0 completed OK"},
        {5, 7u, pb::Response::FORBIDDEN, "Sending response of type 6 [Sequence Number: 7], rseq 7 completed OK"},
        {7, 3000000000u, pb::Response::INTERNAL_ERROR,
         "Sending response of type 8 [Sequence Number: 3000000000], rseq 3000000000 completed OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestType);
        LogCapture log;
        WriterConnection connection;
        ASSERT_TRUE(connection.writer.sendGenericResponse(RequestHeader(c.requestType, c.oseq), c.code));

        RawFrame frame;
        ASSERT_TRUE(ReadFrameByHand(connection.server, frame));
        EXPECT_EQ(connection.counter->sends.load(), 1);
        EXPECT_EQ(frame.header.sort(), 1u);
        EXPECT_EQ(frame.header.type(), c.requestType + 1);
        EXPECT_FALSE(frame.header.has_size());
        EXPECT_FALSE(frame.header.has_oseq());
        EXPECT_EQ(frame.header.GetExtension(pb::Response::rseq), c.oseq.isSpecified() ? c.oseq.value() : 0u);
        EXPECT_TRUE(frame.header.HasExtension(pb::Response::code));
        EXPECT_EQ(frame.header.GetExtension(pb::Response::code), c.code);
        EXPECT_TRUE(frame.body.empty());
        EXPECT_TRUE(log.contains(c.logLine, kInfo));
    }
}

TEST(ProtobufWriterTest, GenericResponseToAnythingButARequestSendsNothing)
{
    // Covers zero, the even response types, and values beyond the request types 1, 3, 5 and 7. The
    // 9 matters because it is odd: a check for odd numbers alone would accept it.
    for (unsigned type : {0u, 2u, 4u, 6u, 8u, 9u, 70000u}) {
        SCOPED_TRACE(type);
        LogCapture log;
        WriterConnection connection;
        EXPECT_FALSE(connection.writer.sendGenericResponse(RequestHeader(type, 5u), pb::Response::OK));
        EXPECT_TRUE(log.contains("Unknown header type during sendErrorReply: " + std::to_string(type), kWarning));
        EXPECT_EQ(connection.counter->sends.load(), 0);
        EXPECT_TRUE(NothingArrives(connection.server, std::chrono::milliseconds(50)));
    }
}

TEST(ProtobufWriterTest, LengthPrefixOfA300ByteHeaderIs0x012C)
{
    pb::Header header;
    header.set_sort(1);
    header.set_type(service::LIBRARY_INFO_RESPONSE);
    // Setting an empty description first makes the field present, then the loop pads it one byte
    // at a time. The header grows by two bytes when the description reaches 128 characters and its
    // length needs a second byte, but that happens well below 300, so the loop still lands exactly
    // there.
    header.SetExtension(pb::Response::description, std::string());
    while (header.ByteSizeLong() < 300) header.MutableExtension(pb::Response::description)->push_back('x');
    ASSERT_EQ(header.ByteSizeLong(), 300u);

    std::string frame;
    ASSERT_TRUE(ProtobufWriter::EncodeFrame(header, "body", frame));
    ASSERT_EQ(frame.size(), 2u + 300u + 4u);
    // 300 is 1 * 256 + 44, giving 0x01 then 0x2C. Both bytes are non-zero and different, so a
    // swapped order or a dropped high byte would be caught.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), 0x2C);
    EXPECT_EQ(frame.substr(2, 300), header.SerializeAsString());
    // The body starts at 302, after the 2 prefix bytes and the 300 header bytes.
    EXPECT_EQ(frame.substr(302), "body");
}

// The peer's reader holds at most 5000 bytes, so a larger frame is refused before anything is sent.
TEST(ProtobufWriterTest, FrameOverTheLimitIsRefused)
{
    pb::Header header;
    header.set_sort(1);
    header.set_type(service::LIBRARY_INFO_RESPONSE);
    // The largest body that still fits: with a limit of 5000, a header of h bytes leaves 4998 - h.
    // The limit is inclusive, so this size passes and one byte more is refused.
    const size_t room = ProtobufWriter::kMaxFrameSize - 2 - header.ByteSizeLong();
    std::string frame;
    EXPECT_TRUE(ProtobufWriter::EncodeFrame(header, std::string(room, 'b'), frame));
    EXPECT_EQ(frame.size(), ProtobufWriter::kMaxFrameSize);
    // A marker value, to show that a refused encode leaves the caller's output string as it was.
    frame = "untouched";
    EXPECT_FALSE(ProtobufWriter::EncodeFrame(header, std::string(room + 1, 'b'), frame));
    EXPECT_EQ(frame, "untouched");

    LogCapture log;
    WriterConnection connection;
    // The path alone exceeds the limit, whatever the header adds. The refusal surfaces as a false
    // return and one error line, the same way as a failed send.
    EXPECT_FALSE(connection.writer.sendFixDirectoryPrivilegesRequest(1u, std::string(6000, 'd')));
    EXPECT_EQ(connection.counter->sends.load(), 0);
    EXPECT_EQ(log.countStartingWith("error sending FixDirectoryPrivilegesRequest: "), 1u);
    EXPECT_TRUE(NothingArrives(connection.server, std::chrono::milliseconds(50)));
}

// A send on a dead socket returns false with the operation's own error line.
TEST(ProtobufWriterTest, SendFailureIsReportedWithTheOperationsMessage)
{
    struct Case {
        std::function<bool(ProtobufWriter&)> send;
        std::string errorPrefix;
    };
    // The generic response uses request type 7, which has a valid reply type, so its failure comes
    // from the socket and not from the type check.
    const std::vector<Case> cases = {
        {[](ProtobufWriter& w) { return w.sendFixDirectoryPrivilegesRequest(1u, "/d"); },
         "error sending FixDirectoryPrivilegesRequest: "},
        {[](ProtobufWriter& w) { return w.sendLaunchElevatedRequest(1u, "/p", "", "/", true); },
         "error sending LaunchElevatedRequest: "},
        {[](ProtobufWriter& w) { return w.sendLaunchElevatedResponse(1u, 2); }, "error sending LaunchElevatedResponse: "},
        {[](ProtobufWriter& w) { return w.sendLibraryInfoRequest(1u); }, "error sending LibraryInfoRequest: "},
        {[](ProtobufWriter& w) { return w.sendLibraryInfoResponse(1u, "/l"); }, "error sending LibraryInfoResponse: "},
        {[](ProtobufWriter& w) { return w.sendAuthInfoResponse(1u, "t"); }, "error sending AuthInfoResponse: "},
        {[](ProtobufWriter& w) { return w.sendGenericResponse(RequestHeader(7, 1u), pb::Response::OK); },
         "error sending error reply: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorPrefix);
        LogCapture log;
        WriterConnection connection;
        // Closed after the writer was built, and the writer must notice: Poco sockets are handles
        // that share one underlying implementation.
        connection.client.close();
        EXPECT_FALSE(c.send(connection.writer));
        const auto lines = log.lines();
        // Exactly one line in total, so a failed send must not also log a completion line or
        // report the error twice.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].priority, kError);
        // Compares just the start of the line; the text after the prefix is left open and printed
        // on a mismatch.
        EXPECT_EQ(lines[0].text.compare(0, c.errorPrefix.size(), c.errorPrefix), 0) << lines[0].text;
    }
}

// Writing to a peer that has gone away must fail the send, not end the process with SIGPIPE. The
// networking library blocks SIGPIPE at start-up, which a program need not keep; the writer must not
// depend on it, so this thread takes the signal while the test runs.
TEST(ProtobufWriterTest, PeerThatWentAwayFailsTheSendWithoutSignal)
{
    // Unblocks SIGPIPE for the calling thread, which is also the one that sends, and restores the
    // saved mask on scope exit, including an early return from a failed assertion. It is declared
    // before the connection and so destroyed after it, keeping the signal deliverable while the
    // sockets are torn down.
    struct SigpipeUnblocked {
        SigpipeUnblocked()
        {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &previous);
        }
        ~SigpipeUnblocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
        sigset_t previous;
    } unblocked;
    LogCapture log;
    WriterConnection connection;
    // Linger with a zero timeout makes the close reset the connection instead of ending it in an
    // orderly way, so the client's sends soon start to fail.
    connection.server.setLinger(true, 0);
    connection.server.close();

    // The first failure reports the reset; later sends on the dead connection raise EPIPE.
    int failures = 0;
    // A send may still succeed until the reset has reached the client, so successes wait 20 ms and
    // try again. Fifty attempts bound that waiting to about one second, and stopping at three
    // failures takes the test past the first error into the broken-pipe case.
    for (int attempt = 0; attempt < 50 && failures < 3; ++attempt) {
        if (connection.writer.sendLibraryInfoRequest(static_cast<unsigned>(attempt))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(log.countStartingWith("error sending LibraryInfoRequest: "), 3u);
}
