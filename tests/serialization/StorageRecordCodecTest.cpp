/*
 * Pins down the binary records that StorageRecordCodec produces, so that a change in field order,
 * padding or sizes shows up as a failure. The layout test builds the expected bytes of each field
 * independently with Bytes and Field and compares them at fixed offsets. The remaining tests cover
 * the round trip through Encode and Decode, the choice among the three downloading record sizes,
 * the cutting of long texts, the refusal of wrong sizes and the keys taken from records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "serialization/StorageRecordCodec.h"

using namespace OrvaneClient;
using Codec = StorageRecordCodec;

namespace {

// Copies the value in the byte order of the machine running the test, so the layout checks expect
// numbers in native order.
template <typename T>
std::string Bytes(T value)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(&out[0], &value, sizeof(T));
    return out;
}

// A text field as stored: the text, then zeros up to the field's length.
std::string Field(const std::string& text, size_t length)
{
    // Cutting at length - 1 leaves room for at least one closing zero. Field("d", 256) is one
    // letter and 255 zeros.
    std::string out = text.substr(0, length - 1);
    out.resize(length, '\0');
    return out;
}

// One expected piece of a record. Pieces need not touch; the gaps between them are what the layout
// test requires to be zero.
struct FieldAt {
    size_t offset;
    std::string bytes;
};

// The size is the expected length of the whole record, including trailing padding that no entry in
// fields covers.
struct LayoutCase {
    const char* name;
    std::string encoded;
    size_t size;
    std::vector<FieldAt> fields;
};

// The caller must pass as many words as the part count calls for, which is partsCount / 32 + 1.
// The size has eight different bytes, so a wrong byte order or a shifted offset cannot go
// unnoticed.
Codec::DownloadingRecord Downloading(uint16_t partsCount, std::vector<uint32_t> words)
{
    Codec::DownloadingRecord record;
    record.path = "data/pack.bin";
    record.state = 2002;
    record.words = std::move(words);
    record.size = 0x0102030405060708ULL;
    record.partsCount = partsCount;
    record.fileType = 990;
    record.hash = "0123456789abcdef0123456789abcdef";
    return record;
}

// The three downloading records differ only in how many word entries they reserve, and the fields
// after the words move with that capacity. For the small record with capacity 2, tail is 264 + 16
// = 280, the hash ends at 280 + 16 + 33 = 329, and rounding up to a multiple of 8 gives 336.
std::vector<FieldAt> DownloadingFields(const Codec::DownloadingRecord& record, size_t capacity)
{
    std::vector<FieldAt> fields = {{0, Field(record.path, 256)}, {256, Bytes<int32_t>(record.state)}};
    for (size_t i = 0; i < record.words.size(); ++i) {
        // Each 32-bit word takes an 8-byte entry and must be widened with zeros. Entries beyond
        // the given words get no field here, so the caller's zero check covers them.
        fields.push_back({264 + 8 * i, Bytes<uint64_t>(record.words[i])});
    }
    const size_t tail = 264 + 8 * capacity;
    fields.push_back({tail, Bytes<uint64_t>(record.size)});
    fields.push_back({tail + 8, Bytes<uint16_t>(record.partsCount)});
    fields.push_back({tail + 12, Bytes<int32_t>(record.fileType)});
    fields.push_back({tail + 16, Field(record.hash, 33)});
    return fields;
}

}  // namespace

// Every field sits at its offset, and every byte no field covers (padding, unused word entries,
// the rest of cut or short texts) is zero.
TEST(StorageRecordCodecTest, RecordsHaveTheStoredLayoutByteForByte)
{
    const Codec::SupportRecord support{"1207658924", "__support/setup.exe", "/quiet"};
    const Codec::RedistRecord redist{"__redist/runtime.exe", "/s", true};
    const Codec::DirRecord dir{"maps/level1", 2, true};
    // The 33-byte hash starts at 260 and ends at 293, so three padding bytes precede the 8-byte
    // size at 296. The full path ends at 564, which is padded to 568.
    const Codec::InstalledRecord installed{"bin/game", 1002, "ffffffffffffffffffffffffffffffff", 0x1122334455667788ULL,
                                           991, "/games/g/bin/game"};
    const Codec::LinkRecord link{"lib/libfoo.so", "libfoo.so.1", "file"};
    // 63 parts still fit the small record; 64 and 319 the medium; 320 needs the big one.
    const auto small = Downloading(63, {0xFFFFFFFFu, 0x7FFFFFFFu});
    const auto medium = Downloading(64, {1u, 2u, 0x80000000u});
    // 320 parts need 11 words, one more than the 10 entries of the medium record. The other 9989
    // entries of the big one must stay zero.
    const auto big = Downloading(320, std::vector<uint32_t>(11, 0xA5A5A5A5u));

    const std::vector<LayoutCase> cases = {
        {"support", Codec::Encode(support), 545,
         {{0, Field(support.gameId, 33)}, {33, Field(support.executable, 256)}, {289, Field(support.argument, 256)}}},
        {"redistributable", Codec::Encode(redist), 513,
         {{0, Field(redist.executable, 256)}, {256, Field(redist.argument, 256)}, {512, std::string(1, '\1')}}},
        {"directory", Codec::Encode(dir), 264,
         {{0, Field(dir.path, 256)}, {256, Bytes<int32_t>(2)}, {260, std::string(1, '\1')}}},
        {"installed file", Codec::Encode(installed), 568,
         {{0, Field(installed.path, 256)},
          {256, Bytes<int32_t>(1002)},
          {260, Field(installed.hash, 33)},
          {296, Bytes<uint64_t>(installed.size)},
          {304, Bytes<int32_t>(991)},
          {308, Field(installed.fullPath, 256)}}},
        {"link", Codec::Encode(link), 513,
         {{0, Field(link.path, 256)}, {256, Field(link.target, 256)}, {512, "f"}}},
        {"downloading small", Codec::Encode(small, Codec::DownloadingClass::Small), 336, DownloadingFields(small, 2)},
        {"downloading medium", Codec::Encode(medium, Codec::DownloadingClass::Medium), 400,
         DownloadingFields(medium, 10)},
        {"downloading big", Codec::Encode(big, Codec::DownloadingClass::Big), 80320, DownloadingFields(big, 10000)},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is asserted first because the loops below index the encoded bytes up to c.size.
        ASSERT_EQ(c.encoded.size(), c.size);
        std::vector<bool> covered(c.size, false);
        for (const auto& field : c.fields) {
            SCOPED_TRACE("offset " + std::to_string(field.offset));
            // Without this guard, marking the field as covered could write beyond the end of the
            // vector.
            ASSERT_LE(field.offset + field.bytes.size(), c.size);
            EXPECT_EQ(c.encoded.substr(field.offset, field.bytes.size()), field.bytes);
            for (size_t i = 0; i < field.bytes.size(); ++i) covered[field.offset + i] = true;
        }
        for (size_t i = 0; i < c.size; ++i) {
            // ADD_FAILURE does not stop the test, so each stray byte is reported.
            if (!covered[i] && c.encoded[i] != '\0') ADD_FAILURE() << "byte " << i << " is not zero";
        }
    }
}

TEST(StorageRecordCodecTest, DecodingGivesBackWhatWasEncoded)
{
    const Codec::SupportRecord support{"1207658924", "__support/setup.exe", "/quiet"};
    Codec::SupportRecord supportRead;
    ASSERT_TRUE(Codec::Decode(Codec::Encode(support), supportRead));
    EXPECT_EQ(supportRead.gameId, support.gameId);
    EXPECT_EQ(supportRead.executable, support.executable);
    EXPECT_EQ(supportRead.argument, support.argument);

    const Codec::RedistRecord redist{"r.exe", "", true};
    Codec::RedistRecord redistRead;
    ASSERT_TRUE(Codec::Decode(Codec::Encode(redist), redistRead));
    EXPECT_EQ(redistRead.executable, "r.exe");
    EXPECT_EQ(redistRead.argument, "");
    EXPECT_TRUE(redistRead.executed);

    // A negative state shows that the 32-bit field is read back as signed.
    const Codec::DirRecord dir{"a/b", -7, false};
    Codec::DirRecord dirRead;
    ASSERT_TRUE(Codec::Decode(Codec::Encode(dir), dirRead));
    EXPECT_EQ(dirRead.path, "a/b");
    EXPECT_EQ(dirRead.state, -7);
    EXPECT_FALSE(dirRead.support);

    // The largest 64-bit size and an empty hash are the edge values of this record.
    const Codec::InstalledRecord installed{"x", 1000, "", UINT64_MAX, 993, "/full/x"};
    Codec::InstalledRecord installedRead;
    ASSERT_TRUE(Codec::Decode(Codec::Encode(installed), installedRead));
    EXPECT_EQ(installedRead.path, "x");
    EXPECT_EQ(installedRead.state, 1000);
    EXPECT_EQ(installedRead.hash, "");
    EXPECT_EQ(installedRead.size, UINT64_MAX);
    EXPECT_EQ(installedRead.fileType, 993);
    EXPECT_EQ(installedRead.fullPath, "/full/x");

    const Codec::LinkRecord link{"l", "t", ""};
    Codec::LinkRecord linkRead;
    ASSERT_TRUE(Codec::Decode(Codec::Encode(link), linkRead));
    EXPECT_EQ(linkRead.path, "l");
    EXPECT_EQ(linkRead.target, "t");
    EXPECT_EQ(linkRead.type, "");

    struct Case {
        uint16_t parts;
        Codec::DownloadingClass cls;
    };
    for (const Case c : {Case{1, Codec::DownloadingClass::Small}, Case{100, Codec::DownloadingClass::Medium},
                         Case{65535, Codec::DownloadingClass::Big}}) {
        SCOPED_TRACE(c.parts);
        // The vector has the exact number of words: 1 for 1 part, 4 for 100 and 2048 for 65535.
        auto record = Downloading(c.parts, std::vector<uint32_t>(c.parts / 32 + 1, 0));
        record.words.front() = 0x80000001u;
        // With a single part, front and back are the same word, so this ORs the bit in to keep the
        // value set just before; the word becomes 0x80000011.
        record.words.back() |= 0x00000010u;
        Codec::DownloadingRecord read;
        ASSERT_TRUE(Codec::Decode(Codec::Encode(record, c.cls), c.cls, read));
        EXPECT_EQ(read.path, record.path);
        EXPECT_EQ(read.state, record.state);
        EXPECT_EQ(read.size, record.size);
        EXPECT_EQ(read.partsCount, record.partsCount);
        EXPECT_EQ(read.fileType, record.fileType);
        EXPECT_EQ(read.hash, record.hash);
        // Comparing whole vectors also checks the length: 100 parts must give back 4 words, not
        // the 10 entries the medium record reserves.
        EXPECT_EQ(read.words, record.words);
    }
}

TEST(StorageRecordCodecTest, StoreIsChosenByWordCount)
{
    struct Case {
        uint32_t parts;
        Codec::DownloadingClass expected;
    };
    // The cases sit on both sides of each limit. Since the word count is parts / 32 + 1, 319 parts
    // still give 10 words, and even 0 parts take one.
    const Case cases[] = {{0, Codec::DownloadingClass::Small},    {63, Codec::DownloadingClass::Small},
                          {64, Codec::DownloadingClass::Medium},  {319, Codec::DownloadingClass::Medium},
                          {320, Codec::DownloadingClass::Big},    {65535, Codec::DownloadingClass::Big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        EXPECT_EQ(Codec::ClassForPartsCount(c.parts), c.expected);
    }
}

TEST(StorageRecordCodecTest, LongTextsAreCutAndWrongSizesRefused)
{
    const std::string longPath(300, 'p');
    EXPECT_FALSE(Codec::Fits(longPath, 256));
    // A text as long as the field does not fit, because the last byte is reserved for the closing
    // zero.
    EXPECT_FALSE(Codec::Fits(std::string(256, 'p'), 256));
    EXPECT_TRUE(Codec::Fits(std::string(255, 'p'), 256));

    Codec::DirRecord read;
    // Encode does not refuse a long text but shortens it to 255 characters, so a caller that must
    // not lose any has to ask Fits first.
    ASSERT_TRUE(Codec::Decode(Codec::Encode(Codec::DirRecord{longPath, 1, false}), read));
    EXPECT_EQ(read.path, std::string(255, 'p'));

    const std::string encoded = Codec::Encode(Codec::InstalledRecord{"x", 1000, "", 1, 990, "/x"});
    Codec::InstalledRecord installed;
    // The record is 568 bytes, so these two inputs are one byte short and one byte long. Decode
    // demands the exact size.
    EXPECT_FALSE(Codec::Decode(encoded.substr(0, 567), installed));
    EXPECT_FALSE(Codec::Decode(encoded + '\0', installed));
    Codec::DownloadingRecord downloading;
    // 336 bytes is the size of a small record, while the medium class needs 400. The class passed
    // to Decode must match the one used to encode.
    EXPECT_FALSE(Codec::Decode(std::string(336, '\0'), Codec::DownloadingClass::Medium, downloading));

    // The keys: the executable field of a Support record, the first field of the others.
    const std::string support = Codec::Encode(Codec::SupportRecord{"g", "setup.exe", "a"});
    // The key is the whole 256-byte field with its zeros, not the bare text, so a lookup has to
    // use the padded form. In a Support record it starts at offset 33, after the game id.
    EXPECT_EQ(Codec::SupportKey(support), Field("setup.exe", 256));
    EXPECT_EQ(Codec::LeadingFieldKey(Codec::Encode(Codec::DirRecord{"d", 1, false})), Field("d", 256));
    // The lowest byte of the number comes first in the 8-byte key.
    EXPECT_EQ(Codec::HashKey(0x0807060504030201ULL), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}
