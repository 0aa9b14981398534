/*
 * Checks how JSON documents are read from buffers and files and written back, with a small record
 * that remembers the version and name it was handed. A write goes to a sibling file ending in
 * .temporary, which then takes the target's place; the failure tests occupy one of these two names
 * and check what survives. Refusals are judged by the returned flag and by exact counts of log
 * lines. The last test covers the call that returns a status and leaves the logging to its caller.
 */
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>
#include <vector>

#include <Poco/File.h>
#include <Poco/JSON/Object.h>

#include "serialization/ISerializable.h"
#include "serialization/JsonSerializer.h"
#include "support/LocalHttpsServer.h"
#include "serialization/Serializer.h"
#include "support/TempDir.h"
#include "support/UmaskScope.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;
using OrvaneTest::TestLog;
using OrvaneTest::WriteFile;

namespace {

// Writes its name and version 3; remembers what it was handed when read.
class NamedRecord : public ISerializable {
public:
    std::string name;
    // Stays 0 until deserializeFromVersion runs, which lets tests tell a document refused earlier
    // from one that reached the record.
    uint32_t seenVersion = 0;
    // When false, the record turns down a document it has already been handed, a failure separate
    // from bad JSON or a bad version.
    bool acceptRead = true;

    uint32_t getCurrentVersion() const override { return 3; }
    void serialize(Poco::JSON::Object::Ptr& object) override
    {
        object->set("version", getCurrentVersion());
        object->set("name", name);
    }
    // Stores what arrived before giving its verdict, so seenVersion and name can be checked even
    // after a refusal. A missing name reads as an empty string and does not throw.
    bool deserializeFromVersion(const Poco::JSON::Object::Ptr& object, uint32_t version) override
    {
        seenVersion = version;
        name = object->optValue<std::string>("name", "");
        return acceptRead;
    }
};

class SerializerTest : public ::testing::Test {
protected:
    // The log is started once for the suite and cleared before each test, because lines left by an
    // earlier test would spoil the exact counts.
    static void SetUpTestSuite() { TestLog::Start(); }
    void SetUp() override { TestLog::Clear(); }

    TempDir dir;
};

// Lists bare names without their folder. The callers expect one entry or none, so the order of the
// listing does not matter.
std::vector<std::string> FolderEntries(const std::string& path)
{
    std::vector<std::string> names;
    Poco::File(path).list(names);
    return names;
}

}  // namespace

TEST_F(SerializerTest, BufferVersionsReachTheRecord)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t version;
    };
    // A missing version counts as 1, and digits inside a string are accepted. The top of the range
    // is 4294967295, the largest uint32_t: one more must not wrap to 0, nor -1 turn into
    // 4294967295. Fractions, booleans and other text are refused as well.
    const std::vector<Case> cases = {
        {R"({"name": "a"})", true, 1},
        {R"({"name": "a", "version": 2})", true, 2},
        {R"({"version": "7"})", true, 7},
        {R"({"version": 4294967295})", true, 4294967295u},
        {R"({"version": -1})", false, 0},
        {R"({"version": 4294967296})", false, 0},
        {R"({"version": "two"})", false, 0},
        {R"({"version": 1.5})", false, 0},
        {R"({"version": true})", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestLog::Clear();
        NamedRecord record;
        EXPECT_EQ(Serializer::DeserializeFromBuffer(record, c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(record.seenVersion, c.version);
        } else {
            EXPECT_EQ(record.seenVersion, 0u) << "the record must not be handed a bad version";
            EXPECT_EQ(TestLog::Count("Error: "), 1u) << TestLog::Text();
        }
    }
}

TEST_F(SerializerTest, BufferIsCutAtTheFirstZeroByte)
{
    // The zero byte is appended as a char because a plain literal converted to std::string would
    // end at it.
    const std::string text = std::string(R"({"name": "before"})") + '\0' + "}}garbage{{";
    NamedRecord record;
    ASSERT_TRUE(Serializer::DeserializeFromBuffer(record, text));
    EXPECT_EQ(record.name, "before");

    // Without the cut the same garbage is refused.
    Poco::JSON::Object::Ptr object;
    EXPECT_FALSE(Serializer::DeserializeFromBuffer(object, R"({"name": "before"}}}garbage{{)"));
}

TEST_F(SerializerTest, BufferErrorsLogOneLineAndNeverThrow)
{
    // A mix of documents that are no object, text that breaks off or breaks the JSON rules, a
    // second document after the first, and a number beyond the range of double. The last entry
    // needs its explicit length of 3 to keep the leading zero byte; cut there, nothing is left to
    // parse.
    const std::vector<std::string> bad = {"[1, 2, 3]", "42", "\"text\"", "null", "", "{\"a\": ", "{'a': 1}",
                                          "{\"a\": 1} {\"b\": 2}", "[1E400]", std::string("\0{}", 3)};
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        TestLog::Clear();
        Poco::JSON::Object::Ptr object;
        // Starts as true, so a call that threw before assigning would fail the next check too.
        bool ok = true;
        EXPECT_NO_THROW(ok = Serializer::DeserializeFromBuffer(object, text));
        EXPECT_FALSE(ok);
        EXPECT_EQ(TestLog::Count("Error: "), 1u) << TestLog::Text();
    }
}

TEST_F(SerializerTest, RecordRefusingItsDocumentFails)
{
    NamedRecord record;
    record.acceptRead = false;
    EXPECT_FALSE(Serializer::DeserializeFromBuffer(record, R"({"name": "x"})"));
    // The document names no version, hence 1. It also shows that the record was called and that
    // its refusal became the result.
    EXPECT_EQ(record.seenVersion, 1u);
}

TEST_F(SerializerTest, WriteGoesThroughTemporaryFileAndReplacesTarget)
{
    const std::string path = dir.file("missing/folder/record.json");
    WriteFile(path, "old content");

    NamedRecord record;
    record.name = "fresh";
    ASSERT_TRUE(Serializer::Serialize(record, path));
    EXPECT_FALSE(Poco::File(path + ".temporary").exists());
    // Listing the folder catches a leftover under any name, not just the .temporary one checked
    // above.
    EXPECT_EQ(FolderEntries(dir.file("missing/folder")), std::vector<std::string>{"record.json"});

    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("\"name\": \"fresh\""), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "documents are pretty-printed";

    NamedRecord read;
    ASSERT_TRUE(Serializer::Deserialize(read, path));
    EXPECT_EQ(read.name, "fresh");
    // The 3 comes from the version the record wrote into the file; had it been missing, reading
    // would have given 1.
    EXPECT_EQ(read.seenVersion, 3u);
}

TEST_F(SerializerTest, WriteIntoMissingFolderCreatesIt)
{
    const std::string path = dir.file("a/b/c/doc.json");
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    object->set("k", 1);
    ASSERT_TRUE(Serializer::Serialize(object, path));
    // A null pointer at this point: Deserialize has to supply the object itself.
    Poco::JSON::Object::Ptr read;
    ASSERT_TRUE(Serializer::Deserialize(read, path));
    EXPECT_EQ(read->getValue<int>("k"), 1);
}

TEST_F(SerializerTest, FailedRenameKeepsOldTargetAndReportsFailure)
{
    // A folder that holds a file cannot be replaced by a file.
    const std::string path = dir.file("occupied");
    WriteFile(path + "/inside.txt", "keep me");

    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    object->set("k", 1);
    // Writing occupied.temporary is possible here and the failure comes when it should replace the
    // folder, so the temporary file has to be cleaned up afterwards.
    EXPECT_FALSE(Serializer::Serialize(object, path));
    EXPECT_EQ(TestLog::Count("Error: "), 1u) << TestLog::Text();
    EXPECT_EQ(ReadFile(path + "/inside.txt"), "keep me");
    EXPECT_FALSE(Poco::File(path + ".temporary").exists());
}

TEST_F(SerializerTest, FailedWriteLeavesTargetUntouched)
{
    const std::string folder = dir.file("readonly");
    const std::string path = folder + "/doc.json";
    WriteFile(path, "old");
    // The temporary file's name is taken by a folder, so it cannot be opened for writing.
    Poco::File(path + ".temporary").createDirectories();

    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    EXPECT_FALSE(Serializer::Serialize(object, path));
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(TestLog::Count("Error: "), 1u) << TestLog::Text();
    // The log names the temporary file and not the target, since that is the file that could not
    // be opened.
    EXPECT_EQ(TestLog::Count("File: " + path + ".temporary."), 1u) << TestLog::Text();
}

TEST_F(SerializerTest, LinkPlantedAtTheTemporaryNameIsNotFollowed)
{
    const std::string path = dir.file("doc.json");
    const std::string victim = dir.file("elsewhere.txt");
    WriteFile(path, "old");
    WriteFile(victim, "not yours");
    // If the link were followed, the new document would overwrite elsewhere.txt. The write has to
    // fail instead, leaving both that file and the old document as they were.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".temporary").c_str()), 0);

    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    object->set("k", 1);
    EXPECT_FALSE(Serializer::Serialize(object, path));
    EXPECT_EQ(ReadFile(victim), "not yours");
    EXPECT_EQ(ReadFile(path), "old");
}

TEST_F(SerializerTest, ReadingMissingPathOrFolderFailsWithoutReading)
{
    // The second path exists but is a folder. Both have to be turned away before any reading: the
    // record sees nothing, and the log holds the path message without an "Error: " line.
    for (const std::string& path : {dir.file("nothing.json"), dir.path()}) {
        SCOPED_TRACE(path);
        TestLog::Clear();
        NamedRecord record;
        EXPECT_FALSE(Serializer::Deserialize(record, path));
        EXPECT_EQ(record.seenVersion, 0u);
        EXPECT_EQ(TestLog::Count("File does not exist or directory path was passed to Serializer::Deserialize ('" +
                                 path + "')"),
                  1u)
            << TestLog::Text();
        EXPECT_EQ(TestLog::Count("Error: "), 0u) << "no read may be attempted";
    }
}

TEST_F(SerializerTest, ReadingBrokenFileLogsPathAndFails)
{
    const std::string path = dir.file("broken.json");
    WriteFile(path, "{\"name\": ");
    Poco::JSON::Object::Ptr object;
    EXPECT_FALSE(Serializer::Deserialize(object, path));
    EXPECT_EQ(TestLog::Count("\nFile: " + path + "."), 1u) << TestLog::Text();

    // Well-formed JSON that is no object is a different failure from the truncated text above, yet
    // the log has to name the path here too.
    WriteFile(path, "[1]");
    TestLog::Clear();
    EXPECT_FALSE(Serializer::Deserialize(object, path));
    EXPECT_EQ(TestLog::Count("\nFile: " + path + "."), 1u) << TestLog::Text();
}

TEST_F(SerializerTest, LargeFileIsReadWhole)
{
    // Longer than many 8192-byte chunks.
    std::string value(100000, 'x');
    // The single 'y' makes position count: a chunk put back in the wrong place could keep the
    // length but would move this byte. At 100000 characters the text needs at least 13 chunks, as
    // 12 hold only 98304 bytes.
    value[50000] = 'y';
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    object->set("big", value);
    const std::string path = dir.file("big.json");
    ASSERT_TRUE(Serializer::Serialize(object, path));
    Poco::JSON::Object::Ptr read;
    ASSERT_TRUE(Serializer::Deserialize(read, path));
    EXPECT_EQ(read->getValue<std::string>("big"), value);
}

TEST_F(SerializerTest, UnsupportedTypeTouchesNothingButTheFolder)
{
    const auto unsupported = static_cast<Serializer::SerializationType>(1);
    const std::string path = dir.file("new/doc.json");
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    NamedRecord record;

    EXPECT_FALSE(Serializer::Serialize(object, path, unsupported));
    // The folder is created even though the type is then refused. The empty listing shows that
    // neither the target nor a temporary file was begun.
    EXPECT_TRUE(Poco::File(dir.file("new")).isDirectory());
    EXPECT_TRUE(FolderEntries(dir.file("new")).empty());

    // A readable document is put in place so that the type alone can make the following reads
    // fail.
    WriteFile(path, R"({"name": "x"})");
    EXPECT_FALSE(Serializer::Deserialize(record, path, unsupported));
    EXPECT_FALSE(Serializer::DeserializeFromBuffer(record, R"({"name": "x"})", unsupported));
    EXPECT_EQ(record.seenVersion, 0u);
    EXPECT_EQ(ReadFile(path), R"({"name": "x"})");
}

// Callers that report failures (a full disk, a folder that cannot be written) get the path and the
// system's reason; the documents themselves follow the umask like any other file.
TEST_F(SerializerTest, StoreReportsThePathAndTheSystemErrorAndFollowsTheUmask)
{
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object);
    object->set("k", 1);

    // Linux refuses new folders under /proc even to root, with ENOENT, so this fails whichever
    // user runs the test.
    const std::string uncreatable = "/proc/orvane-test-no-such-folder/doc.json";
    Status status = Serializer::Store(object, uncreatable);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.path(), uncreatable + ".temporary");
    EXPECT_EQ(status.errorNumber(), ENOENT) << status.message();
    EXPECT_EQ(TestLog::Count("Error: "), 0u) << "Store leaves the logging to its caller";
    EXPECT_FALSE(Serializer::Serialize(object, uncreatable));
    EXPECT_EQ(TestLog::Count("Error: cannot create '" + uncreatable + ".temporary': No such file or directory"), 1u)
        << TestLog::Text();

    NamedRecord record;
    record.name = "private";
    const std::string path = dir.file("deep/record.json");
    {
        // The mask applies only to this write. Under 077 the customary modes 0666 and 0777 come
        // out as 0600 for the file and 0700 for the new folder.
        OrvaneTest::UmaskScope mask(077);
        status = Serializer::Store(record, path);
    }
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(OrvaneTest::ModeOf(path.c_str()), 0600u);
    EXPECT_EQ(OrvaneTest::ModeOf(dir.file("deep").c_str()), 0700u);
    NamedRecord read;
    ASSERT_TRUE(Serializer::Deserialize(read, path));
    EXPECT_EQ(read.name, "private");
}
