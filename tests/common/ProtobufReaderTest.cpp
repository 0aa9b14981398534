/*
 * Checks how ProtobufReader cuts frames out of a TCP stream, with the test playing the peer over a
 * loopback connection. A frame is a two-byte header length, the encoded header, and as many body
 * bytes as the header's size field says. The reader holds bytes between calls, so a frame may
 * arrive in pieces or joined to others; the tests follow this through the result of each read and
 * through hasData. The body parsers are tested apart from the stream, on content and headers made
 * by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ProtobufReader.h"
#include "common/ServiceFrameTestSupport.h"

using namespace OrvaneClient;
using namespace OrvaneTest;

namespace {

const Poco::Message::Priority kInfo = Poco::Message::PRIO_INFORMATION;
const Poco::Message::Priority kWarning = Poco::Message::PRIO_WARNING;
const Poco::Message::Priority kError = Poco::Message::PRIO_ERROR;

// A reader on the client end of a fresh loopback connection; the test plays the peer.
struct ReaderConnection {
    // Declared before the reader, which is built on its client socket and mustn't outlive it.
    LoopbackPair pair;
    ProtobufReader reader{pair.client};

    void peerSends(const std::string& bytes)
    {
        // A short send would cut the frame in a place the test didn't choose, so the full length
        // is required. As this is a helper, a failed ASSERT leaves the helper and not the test.
        ASSERT_EQ(pair.server.sendBytes(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }
    ProtobufReader::EReadResult read(pb::Header& header, std::string& content, int timeoutSeconds = 2)
    {
        return reader.readWholePacket(header, content, timeoutSeconds);
    }
};

std::string DirectoryBody(const std::string& directory)
{
    service::FixDirectoryPrivilegesRequest body;
    body.set_directory(directory);
    return body.SerializeAsString();
}

// A request frame for `directory` with sequence number `oseq`.
std::string RequestFrame(const std::string& directory, unsigned oseq)
{
    // The body is encoded first because the header has to state its length.
    const std::string body = DirectoryBody(directory);
    return MakeFrame(MakeHeader(service::FIX_DIRECTORY_PRIVILEGES_REQUEST, static_cast<unsigned>(body.size()), oseq),
                     body);
}

void ExpectRequest(const pb::Header& header, const std::string& content, const std::string& directory, unsigned oseq)
{
    EXPECT_EQ(header.sort(), 1u);
    EXPECT_EQ(header.type(), static_cast<unsigned>(service::FIX_DIRECTORY_PRIVILEGES_REQUEST));
    EXPECT_EQ(header.oseq(), oseq);
    // The content must be exactly the body, without bytes of a following frame.
    EXPECT_EQ(header.size(), content.size());
    service::FixDirectoryPrivilegesRequest request;
    // Without a parsed request the comparison below would look at an empty message, hence the
    // ASSERT.
    ASSERT_TRUE(ProtobufReader::ParseFixDirectoryPrivilegesRequest(content, header, request));
    EXPECT_EQ(request.directory(), directory);
}

}  // namespace

TEST(ProtobufReaderTest, SwitchesOnNoDelayAndKeepAlive)
{
    LoopbackPair pair;
    // Both options must be off beforehand, or finding them on later wouldn't show that the
    // reader's constructor did it.
    ASSERT_FALSE(pair.client.getNoDelay());
    ASSERT_FALSE(pair.client.getKeepAlive());
    ProtobufReader reader(pair.client);
    EXPECT_TRUE(pair.client.getNoDelay());
    EXPECT_TRUE(pair.client.getKeepAlive());
}

// However a frame is cut, every call before the last piece says "more" and the call that receives
// the last piece returns the frame whole.
TEST(ProtobufReaderTest, SplitFrameIsReturnedByTheCallThatCompletesIt)
{
    // The path contains a space and two-byte UTF-8 characters, so some cuts fall in the middle of
    // a character.
    const std::string directory = "/games/Split Frame/\xC3\xA9t\xC3\xA9";
    const std::string frame = RequestFrame(directory, 77);
    // Where the body begins: two prefix bytes plus the encoded header. The header is built with
    // the real body size and sequence number, because their encoded length depends on their value.
    const size_t headerEnd = 2 + MakeHeader(7, static_cast<unsigned>(DirectoryBody(directory).size()), 77).ByteSizeLong();

    // Cuts at 1, 2 and so on up to the last byte, so each piece is a single byte.
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < frame.size(); ++cut) everyByte.push_back(cut);
    struct Case {
        const char* name;
        std::vector<size_t> cuts;  // offsets where a new piece starts
    };
    const std::vector<Case> cases = {
        {"one byte at a time", everyByte},
        {"inside the length prefix", {1}},
        {"after the length prefix", {2}},
        {"inside the header", {headerEnd - 3}},
        {"between header and body", {headerEnd}},
        {"inside the body", {headerEnd + 4}},
        {"prefix, header and body apart", {2, headerEnd}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderConnection connection;
        // Turns the cuts into the ends of the pieces. Cuts {2, headerEnd} become {2, headerEnd,
        // frame size}, which sends the prefix, the header and the body one after another.
        std::vector<size_t> bounds = c.cuts;
        bounds.push_back(frame.size());
        size_t start = 0;
        for (size_t i = 0; i < bounds.size(); ++i) {
            // One piece per read. Sending the next piece earlier could let a single read finish
            // the frame, and the "more" results would be lost.
            connection.peerSends(frame.substr(start, bounds[i] - start));
            start = bounds[i];
            pb::Header header;
            // A marker: the caller's content must stay untouched until a frame is complete.
            std::string content = "stale";
            const ProtobufReader::EReadResult result = connection.read(header, content);
            if (i + 1 < bounds.size()) {
                ASSERT_EQ(result, ProtobufReader::READ_NEED_MORE) << "piece ending at " << bounds[i];
                EXPECT_EQ(content, "stale");
                EXPECT_TRUE(connection.reader.hasData());
            } else {
                ASSERT_EQ(result, ProtobufReader::READ_WHOLE_PACKET);
                ExpectRequest(header, content, directory, 77);
                // The frame was the only thing sent, so nothing may be left once it has been
                // returned.
                EXPECT_FALSE(connection.reader.hasData());
            }
        }
    }
}

// Frames that arrive joined are returned one per call, without waiting for bytes that will never
// come; a partial frame left over survives a timeout and completes later.
TEST(ProtobufReaderTest, JoinedFramesAreReturnedOnePerCall)
{
    LogCapture log;
    ReaderConnection connection;
    const std::string third = RequestFrame("/c", 3);
    // Two whole frames and the first five bytes of a third, the length prefix and the start of its
    // header, sent in one go.
    connection.peerSends(RequestFrame("/a", 1) + RequestFrame("/b", 2) + third.substr(0, 5));

    pb::Header header;
    std::string content;
    ASSERT_EQ(connection.read(header, content, 1), ProtobufReader::READ_WHOLE_PACKET);
    ExpectRequest(header, content, "/a", 1);
    // The second frame and the start of the third are still held.
    EXPECT_TRUE(connection.reader.hasData());

    // The peer sends nothing more: the second frame is already held whole.
    ASSERT_EQ(connection.read(header, content, 1), ProtobufReader::READ_WHOLE_PACKET);
    ExpectRequest(header, content, "/b", 2);
    EXPECT_TRUE(connection.reader.hasData());

    // Only part of the third frame is held; the wait for the rest times out.
    ASSERT_EQ(connection.read(header, content, 1), ProtobufReader::READ_ERROR);
    // The timeout must not drop the five bytes, or the rest of the frame would be read as the
    // start of a new one.
    EXPECT_TRUE(connection.reader.hasData());
    // One such line means that the wait for the third frame was the only read that ran into an
    // exception.
    EXPECT_EQ(log.countStartingWith("Exception during ProtobufReader::readWholePacket: "), 1u);

    // Only the missing bytes are sent. The frame completes because the reader puts them behind the
    // five it kept.
    connection.peerSends(third.substr(5));
    ASSERT_EQ(connection.read(header, content, 1), ProtobufReader::READ_WHOLE_PACKET);
    ExpectRequest(header, content, "/c", 3);
    EXPECT_FALSE(connection.reader.hasData());
}

TEST(ProtobufReaderTest, HeaderOnlyFrameHasEmptyContentAndFailsIntegrityCheck)
{
    LogCapture log;
    ReaderConnection connection;
    // Built by hand with no size set, like an answer that carries its result code in the header
    // and has no body.
    pb::Header sent;
    sent.set_sort(1);
    sent.set_type(service::FIX_DIRECTORY_PRIVILEGES_RESPONSE);
    sent.SetExtension(pb::Response::rseq, 55u);
    sent.SetExtension(pb::Response::code, pb::Response::NOT_FOUND);
    connection.peerSends(MakeFrame(sent));

    pb::Header header;
    // Old content must be emptied when a frame has no body, unlike after an incomplete read, which
    // leaves it alone.
    std::string content = "left over from an earlier frame";
    ASSERT_EQ(connection.read(header, content), ProtobufReader::READ_WHOLE_PACKET);
    EXPECT_TRUE(content.empty());
    // The plain number pins the type's value on the wire, which both ends of the connection must
    // share.
    EXPECT_EQ(header.type(), 8u);
    EXPECT_EQ(header.GetExtension(pb::Response::rseq), 55u);
    EXPECT_EQ(header.GetExtension(pb::Response::code), pb::Response::NOT_FOUND);

    // The frame is valid, yet the check refuses it: a message can't be parsed from a body of size
    // 0. The given name shows up in the log line.
    EXPECT_FALSE(ProtobufReader::checkHeaderIntegrity("FixDirectoryPrivilegesRequest", content, header));
    EXPECT_TRUE(log.contains("Failed parsing FixDirectoryPrivilegesRequest because header.size()==0", kWarning));
}

// 0x01 0x2C announces a 300-byte header: read big-endian, the frame fits; read the other way round
// it would claim 11265 bytes.
TEST(ProtobufReaderTest, LengthPrefixIsBigEndian)
{
    ReaderConnection connection;
    pb::Header sent = MakeHeader(service::LIBRARY_INFO_RESPONSE, 0, 0);
    // Starts below 300 bytes and then grows by single characters. The text's length already takes
    // two bytes to encode from 128 on, so each character adds exactly one byte and the loop can't
    // step over 300.
    sent.SetExtension(pb::Response::description, std::string(270, 'd'));
    while (sent.ByteSizeLong() < 300) sent.MutableExtension(pb::Response::description)->push_back('d');
    ASSERT_EQ(sent.ByteSizeLong(), 300u);
    service::LibraryInfoResponse body;
    body.set_location("/library");
    sent.set_size(static_cast<unsigned>(body.ByteSizeLong()));
    // Checked again because setting the size could have lengthened the header. The body is 10
    // bytes, small enough for its size to be encoded in one byte.
    ASSERT_EQ(sent.ByteSizeLong(), 300u);

    // The prefix is written by hand, so the expected byte order doesn't depend on the helper that
    // builds the other frames.
    connection.peerSends(std::string("\x01\x2C", 2) + sent.SerializeAsString() + body.SerializeAsString());
    pb::Header header;
    std::string content;
    ASSERT_EQ(connection.read(header, content), ProtobufReader::READ_WHOLE_PACKET);
    EXPECT_EQ(header.GetExtension(pb::Response::description), sent.GetExtension(pb::Response::description));
    service::LibraryInfoResponse parsed;
    ASSERT_TRUE(ProtobufReader::ParseLibraryInfoResponse(content, header, parsed));
    EXPECT_EQ(parsed.location(), "/library");
}

// A whole frame must fit the 5000-byte buffer; one byte more can never be read and ends the
// connection's reading with "closed".
TEST(ProtobufReaderTest, FrameOverTheBufferEndsInClosed)
{
    struct Case {
        size_t frameSize;
        ProtobufReader::EReadResult expected;
    };
    for (const Case& c : {Case{5000, ProtobufReader::READ_WHOLE_PACKET}, Case{5001, ProtobufReader::READ_CLOSED},
                          Case{9000, ProtobufReader::READ_CLOSED}}) {
        SCOPED_TRACE(c.frameSize);
        // The 4000 stands in for the real size. Numbers from 128 to 16383 are encoded in two
        // bytes, so the header keeps its length when the true size replaces it.
        pb::Header sent = MakeHeader(service::LIBRARY_INFO_RESPONSE, 4000, 0);
        const size_t bodySize = c.frameSize - 2 - sent.ByteSizeLong();
        sent.set_size(static_cast<unsigned>(bodySize));
        // Confirms that the frame has the exact length wanted, since the cases at the limit differ
        // by a single byte.
        ASSERT_EQ(2 + sent.ByteSizeLong() + bodySize, c.frameSize);
        const std::string body(bodySize, 'b');

        ReaderConnection connection;
        connection.peerSends(MakeFrame(sent, body));
        pb::Header header;
        std::string content;
        ProtobufReader::EReadResult result = ProtobufReader::READ_NEED_MORE;
        // TCP may deliver a frame of this size in several parts, so the read is repeated while it
        // asks for more, with a limit so that a reader that never finishes fails the test.
        for (int call = 0; call < 20 && result == ProtobufReader::READ_NEED_MORE; ++call) {
            result = connection.read(header, content);
        }
        ASSERT_EQ(result, c.expected);
        if (c.expected == ProtobufReader::READ_WHOLE_PACKET) {
            EXPECT_EQ(content, body);
        }
        // Holds for refused frames too: their bytes are dropped, not kept.
        EXPECT_FALSE(connection.reader.hasData());
    }
}

// Bytes that are no header are dropped with everything held behind them; the next frame on the
// stream reads normally.
TEST(ProtobufReaderTest, GarbageHeaderGivesParseErrorAndClearsBuffer)
{
    pb::Header withoutType;
    withoutType.set_sort(1);
    withoutType.set_size(0);
    // The partial form skips the check for required fields, which is what allows a header without
    // its type to be encoded.
    const std::string withoutTypeBytes = withoutType.SerializePartialAsString();
    struct Case {
        const char* name;
        std::string bytes;
        size_t headerLength;
    };
    // The strings with zero bytes are given an explicit length, since a plain literal would end at
    // the first zero. In the truncated case each 0xFF says that another byte follows, so the
    // number never ends inside the three-byte header.
    const std::vector<Case> cases = {
        {"empty header", std::string("\x00\x00", 2), 0},
        {"truncated varint", std::string("\x00\x03\xFF\xFF\xFF", 5), 3},
        {"required type missing", HeaderLengthPrefix(withoutTypeBytes.size()) + withoutTypeBytes,
         withoutTypeBytes.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReaderConnection connection;
        // The extra bytes travel in the same burst, so the reader holds them when it meets the bad
        // header. They have to go with it, because without a valid header nothing tells where the
        // next frame starts.
        connection.peerSends(c.bytes + "trailing bytes of the same burst");
        pb::Header header;
        std::string content;
        ASSERT_EQ(connection.read(header, content), ProtobufReader::READ_BAD_HEADER);
        EXPECT_FALSE(connection.reader.hasData());
        EXPECT_TRUE(log.contains("Parse error while reading message of size " + std::to_string(c.headerLength), kWarning));

        // Sent only after the error has been returned; sent before, it could have been dropped
        // with the rest.
        connection.peerSends(RequestFrame("/after", 9));
        ASSERT_EQ(connection.read(header, content), ProtobufReader::READ_WHOLE_PACKET);
        ExpectRequest(header, content, "/after", 9);
    }
}

TEST(ProtobufReaderTest, PeerGoingAwayEndsInClosed)
{
    struct Case {
        const char* name;
        std::string sentBeforeClosing;
        bool reset;  // close with a reset instead of an orderly shutdown
        std::string logLine;
        Poco::Message::Priority priority;
    };
    const std::vector<Case> cases = {
        {"orderly close, nothing held", "", false, "Connection closed by remote host", kInfo},
        {"orderly close inside a frame", RequestFrame("/half", 4).substr(0, 6), false, "Connection closed by remote host",
         kInfo},
        {"connection reset", "", true, "NetException during ProtobufReader::readWholePacket: ", kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ReaderConnection connection;
        pb::Header header;
        std::string content;
        if (!c.sentBeforeClosing.empty()) {
            connection.peerSends(c.sentBeforeClosing);
            // Makes sure that the reader holds part of a frame before the peer closes, so the case
            // tests a close in mid-frame.
            ASSERT_EQ(connection.read(header, content), ProtobufReader::READ_NEED_MORE);
        }
        // Lingering for zero seconds makes close send a reset instead of the normal end of the
        // stream.
        if (c.reset) connection.pair.server.setLinger(true, 0);
        connection.pair.server.close();
        // Both ways of closing give the same result; the log line and its priority are what tell
        // them apart.
        EXPECT_EQ(connection.read(header, content), ProtobufReader::READ_CLOSED);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().priority, c.priority);
        // Compares just the beginning, because after a reset the text of the exception follows.
        EXPECT_EQ(lines.back().text.compare(0, c.logLine.size(), c.logLine), 0) << lines.back().text;
    }
}

// Each body parser checks the header against the content, then parses exactly `size` bytes.
TEST(ProtobufReaderTest, BodyParsersCheckIntegrityThenParse)
{
    using ParseFn = std::function<bool(const std::string&, const pb::Header&)>;
    struct Kind {
        const char* name;
        std::string body;  // a valid encoded body
        // Wraps the parser of one type behind a common signature, so the checks below can run
        // unchanged for the four of them.
        ParseFn parse;     // parses and, on success, checks the values
    };
    service::LaunchElevatedRequest launch;
    launch.set_process_path("/usr/bin/tool");
    launch.set_command_line_args("--flag value");
    launch.set_working_dir("/work dir");
    launch.set_elevated(true);
    service::LaunchElevatedResponse launched;
    launched.set_pid(4242);
    service::FixDirectoryPrivilegesRequest fix;
    fix.set_directory("/games/fix");
    service::LibraryInfoResponse library;
    library.set_location("/library/location");

    const std::vector<Kind> kinds = {
        {"LaunchElevatedRequest", launch.SerializeAsString(),
         [](const std::string& content, const pb::Header& header) {
             service::LaunchElevatedRequest out;
             if (!ProtobufReader::ParseLaunchElevatedRequest(content, header, out)) return false;
             EXPECT_EQ(out.process_path(), "/usr/bin/tool");
             EXPECT_EQ(out.command_line_args(), "--flag value");
             EXPECT_EQ(out.working_dir(), "/work dir");
             EXPECT_TRUE(out.elevated());
             return true;
         }},
        {"LaunchElevatedResponse", launched.SerializeAsString(),
         [](const std::string& content, const pb::Header& header) {
             service::LaunchElevatedResponse out;
             if (!ProtobufReader::ParseLaunchElevatedResponse(content, header, out)) return false;
             EXPECT_EQ(out.pid(), 4242u);
             return true;
         }},
        {"FixDirectoryPrivilegesRequest", fix.SerializeAsString(),
         [](const std::string& content, const pb::Header& header) {
             service::FixDirectoryPrivilegesRequest out;
             if (!ProtobufReader::ParseFixDirectoryPrivilegesRequest(content, header, out)) return false;
             EXPECT_EQ(out.directory(), "/games/fix");
             return true;
         }},
        {"LibraryInfoResponse", library.SerializeAsString(),
         [](const std::string& content, const pb::Header& header) {
             service::LibraryInfoResponse out;
             if (!ProtobufReader::ParseLibraryInfoResponse(content, header, out)) return false;
             EXPECT_EQ(out.location(), "/library/location");
             return true;
         }},
    };

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string name = kind.name;
        // The header's size must count the body alone; the cases below vary either this number or
        // the content, but not both together.
        const unsigned size = static_cast<unsigned>(kind.body.size());
        LogCapture log;

        // Bytes after `size` belong to nobody and are ignored.
        EXPECT_TRUE(kind.parse(kind.body + "\xFF\xFF junk", MakeHeader(0, size, 0)));
        // Success must log nothing. The header passed has type 0, so the parsers go by size and
        // content and don't compare the type.
        EXPECT_TRUE(log.lines().empty());

        // One byte short of what the header promises. This is refused by the length check before
        // any parsing, and the log names both lengths.
        EXPECT_FALSE(kind.parse(kind.body.substr(0, size - 1), MakeHeader(0, size, 0)));
        EXPECT_TRUE(log.contains("Failed parsing " + name + " because header.size()==" + std::to_string(size) +
                                     " and contentBuffer.size()==" + std::to_string(size - 1),
                                 kWarning));

        // A size of 0 is refused even though a full body is there, because the header decides how
        // much of it counts.
        EXPECT_FALSE(kind.parse(kind.body, MakeHeader(0, 0, 0)));
        EXPECT_TRUE(log.contains("Failed parsing " + name + " because header.size()==0", kWarning));

        // A length-delimited field claiming more bytes than there are.
        const std::string corrupt("\x0A\x7F", 2);
        // Here the lengths agree at 2, so the integrity check passes and the parsing itself must
        // fail. 0x0A opens field 1 as length-delimited and 0x7F announces 127 bytes, of which none
        // follow.
        EXPECT_FALSE(kind.parse(corrupt, MakeHeader(0, 2, 0)));
        EXPECT_TRUE(log.contains("Failed parsing " + name, kWarning));
    }
}
