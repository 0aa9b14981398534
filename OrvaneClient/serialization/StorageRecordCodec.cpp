/*
 * Converts storage records to fixed-length byte strings and back, and derives store keys from
 * them. Each encoder starts from a zero-filled buffer and writes fields at the offsets below; its
 * decoder first demands the exact length, then reads the same offsets. Downloading records come in
 * three lengths, so the class picked from the part count must be the same for encoding and
 * decoding. Changing an offset or size makes records already stored unreadable or misread.
 */
#include "serialization/StorageRecordCodec.h"

#include <algorithm>
#include <cstring>

namespace OrvaneClient {

namespace {

// Offsets of the record layouts. Written out rather than taken from a struct so that the stored
// bytes never depend on a compiler's idea of padding.
namespace Support {
// Fields follow each other without gaps: 33 + 256 = 289, and 289 + 256 gives the 545-byte record.
// EXECUTABLE must stay equal to SUPPORT_KEY_OFFSET, which SupportKey cuts at.
constexpr size_t GAME_ID = 0, EXECUTABLE = 33, ARGUMENT = 289;
}
namespace Redist {
constexpr size_t EXECUTABLE = 0, ARGUMENT = 256, EXECUTED = 512;
}
namespace Dir {
// The flag at 260 is followed by three zero bytes that round the record up to 264.
constexpr size_t PATH = 0, STATE = 256, SUPPORT = 260;
}
namespace Installed {
// The hash ends at 293, and three zero bytes bring the 64-bit size to 296. The full path ends at
// 564, and four more zero bytes complete the 568.
constexpr size_t PATH = 0, STATE = 256, HASH = 260, SIZE = 296, FILE_TYPE = 304, FULL_PATH = 308;
}
namespace Downloading {
// The state ends at 260; four zero bytes put the 8-byte word entries on a multiple of 8.
constexpr size_t PATH = 0, STATE = 256, WORDS = 264;
// Relative to the end of the word entries (264 + 8W).
constexpr size_t SIZE = 0, PARTS_COUNT = 8, FILE_TYPE = 12, HASH = 16;
}  // namespace Downloading
namespace Link {
constexpr size_t PATH = 0, TARGET = 256, TYPE = 512;
}

// Writes no terminator or padding itself, so the buffer must be zero-filled and the field not yet
// written. A 300-character path in a 256-byte field keeps its first 255 characters.
void PutText(std::string& buffer, size_t offset, size_t fieldSize, const std::string& text)
{
    const size_t length = std::min(text.size(), fieldSize - 1);
    std::memcpy(&buffer[offset], text.data(), length);
}

std::string GetText(const std::string& buffer, size_t offset, size_t fieldSize)
{
    const char* begin = buffer.data() + offset;
    // The search stays within the field, so a field without a zero byte yields all its bytes
    // rather than running into the next one.
    const void* zero = std::memchr(begin, 0, fieldSize);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : fieldSize;
    return std::string(begin, length);
}

// T sets how many bytes are written, which is why each call names it instead of leaving it to the
// argument's type.
template <typename T>
void PutNumber(std::string& buffer, size_t offset, T value)
{
    std::memcpy(&buffer[offset], &value, sizeof(T));
}

template <typename T>
T GetNumber(const std::string& buffer, size_t offset)
{
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

}  // namespace

StorageRecordCodec::DownloadingClass StorageRecordCodec::ClassForPartsCount(uint32_t partsCount)
{
    // The extra word is added even for exact multiples of 32, so 63 parts give 2 words (Small), 64
    // give 3 (Medium), 319 give 10 (Medium) and 320 give 11 (Big).
    const uint32_t words = partsCount / 32 + 1;
    if (words <= 2) return DownloadingClass::Small;
    if (words <= 10) return DownloadingClass::Medium;
    return DownloadingClass::Big;
}

// The Small and Medium capacities must match the limits in ClassForPartsCount. A 16-bit partsCount
// needs at most 65535 / 32 + 1 = 2048 words, well within Big.
size_t StorageRecordCodec::WordCapacity(DownloadingClass cls)
{
    switch (cls) {
    case DownloadingClass::Small: return 2;
    case DownloadingClass::Medium: return 10;
    case DownloadingClass::Big: return 10000;
    }
    return 0;
}

// Each size is 264 + 8 * capacity + 56, where the 56 are the 49 bytes up to the end of the hash,
// rounded up to a multiple of 8. Small is 264 + 16 + 56 = 336.
size_t StorageRecordCodec::DownloadingRecordSize(DownloadingClass cls)
{
    switch (cls) {
    case DownloadingClass::Small: return 336;
    case DownloadingClass::Medium: return 400;
    case DownloadingClass::Big: return 80320;
    }
    return 0;
}

std::string StorageRecordCodec::Encode(const SupportRecord& record)
{
    std::string buffer(SUPPORT_RECORD_SIZE, '\0');
    PutText(buffer, Support::GAME_ID, GAME_ID_FIELD_SIZE, record.gameId);
    PutText(buffer, Support::EXECUTABLE, PATH_FIELD_SIZE, record.executable);
    PutText(buffer, Support::ARGUMENT, PATH_FIELD_SIZE, record.argument);
    return buffer;
}

std::string StorageRecordCodec::Encode(const RedistRecord& record)
{
    std::string buffer(REDIST_RECORD_SIZE, '\0');
    PutText(buffer, Redist::EXECUTABLE, PATH_FIELD_SIZE, record.executable);
    PutText(buffer, Redist::ARGUMENT, PATH_FIELD_SIZE, record.argument);
    buffer[Redist::EXECUTED] = record.executed ? 1 : 0;
    return buffer;
}

std::string StorageRecordCodec::Encode(const DirRecord& record)
{
    std::string buffer(DIR_RECORD_SIZE, '\0');
    PutText(buffer, Dir::PATH, PATH_FIELD_SIZE, record.path);
    PutNumber<int32_t>(buffer, Dir::STATE, record.state);
    buffer[Dir::SUPPORT] = record.support ? 1 : 0;
    return buffer;
}

std::string StorageRecordCodec::Encode(const InstalledRecord& record)
{
    std::string buffer(INSTALLED_RECORD_SIZE, '\0');
    PutText(buffer, Installed::PATH, PATH_FIELD_SIZE, record.path);
    PutNumber<int32_t>(buffer, Installed::STATE, record.state);
    PutText(buffer, Installed::HASH, HASH_FIELD_SIZE, record.hash);
    PutNumber<uint64_t>(buffer, Installed::SIZE, record.size);
    PutNumber<int32_t>(buffer, Installed::FILE_TYPE, record.fileType);
    PutText(buffer, Installed::FULL_PATH, PATH_FIELD_SIZE, record.fullPath);
    return buffer;
}

std::string StorageRecordCodec::Encode(const DownloadingRecord& record, DownloadingClass cls)
{
    const size_t capacity = WordCapacity(cls);
    std::string buffer(DownloadingRecordSize(cls), '\0');
    PutText(buffer, Downloading::PATH, PATH_FIELD_SIZE, record.path);
    PutNumber<int32_t>(buffer, Downloading::STATE, record.state);
    // Words beyond the capacity are dropped, and missing ones stay zero. The class isn't checked
    // against partsCount, so the caller must pass the matching one.
    const size_t words = std::min(record.words.size(), capacity);
    for (size_t i = 0; i < words; ++i) {
        // Each 32-bit word occupies an 8-byte entry with a zero upper half; word 3 lands at 264 +
        // 24 = 288.
        PutNumber<uint64_t>(buffer, Downloading::WORDS + 8 * i, record.words[i]);
    }
    // Based on the capacity, not on the words present, so the tail stays put within a class: 280
    // for Small, 344 for Medium.
    const size_t tail = Downloading::WORDS + 8 * capacity;
    PutNumber<uint64_t>(buffer, tail + Downloading::SIZE, record.size);
    PutNumber<uint16_t>(buffer, tail + Downloading::PARTS_COUNT, record.partsCount);
    PutNumber<int32_t>(buffer, tail + Downloading::FILE_TYPE, record.fileType);
    PutText(buffer, tail + Downloading::HASH, HASH_FIELD_SIZE, record.hash);
    return buffer;
}

std::string StorageRecordCodec::Encode(const LinkRecord& record)
{
    std::string buffer(LINK_RECORD_SIZE, '\0');
    PutText(buffer, Link::PATH, PATH_FIELD_SIZE, record.path);
    PutText(buffer, Link::TARGET, PATH_FIELD_SIZE, record.target);
    // Only the first character of the type is stored, with a zero byte for an empty type.
    buffer[Link::TYPE] = record.type.empty() ? '\0' : record.type[0];
    return buffer;
}

bool StorageRecordCodec::Decode(const std::string& value, SupportRecord& record)
{
    // Checked before any field is assigned, so a rejected value leaves the record unchanged. The
    // other decoders do the same.
    if (value.size() != SUPPORT_RECORD_SIZE) return false;
    record.gameId = GetText(value, Support::GAME_ID, GAME_ID_FIELD_SIZE);
    record.executable = GetText(value, Support::EXECUTABLE, PATH_FIELD_SIZE);
    record.argument = GetText(value, Support::ARGUMENT, PATH_FIELD_SIZE);
    return true;
}

bool StorageRecordCodec::Decode(const std::string& value, RedistRecord& record)
{
    if (value.size() != REDIST_RECORD_SIZE) return false;
    record.executable = GetText(value, Redist::EXECUTABLE, PATH_FIELD_SIZE);
    record.argument = GetText(value, Redist::ARGUMENT, PATH_FIELD_SIZE);
    // Any nonzero byte reads as true, although the encoder writes only 1.
    record.executed = value[Redist::EXECUTED] != 0;
    return true;
}

bool StorageRecordCodec::Decode(const std::string& value, DirRecord& record)
{
    if (value.size() != DIR_RECORD_SIZE) return false;
    record.path = GetText(value, Dir::PATH, PATH_FIELD_SIZE);
    record.state = GetNumber<int32_t>(value, Dir::STATE);
    record.support = value[Dir::SUPPORT] != 0;
    return true;
}

bool StorageRecordCodec::Decode(const std::string& value, InstalledRecord& record)
{
    if (value.size() != INSTALLED_RECORD_SIZE) return false;
    record.path = GetText(value, Installed::PATH, PATH_FIELD_SIZE);
    record.state = GetNumber<int32_t>(value, Installed::STATE);
    record.hash = GetText(value, Installed::HASH, HASH_FIELD_SIZE);
    record.size = GetNumber<uint64_t>(value, Installed::SIZE);
    record.fileType = GetNumber<int32_t>(value, Installed::FILE_TYPE);
    record.fullPath = GetText(value, Installed::FULL_PATH, PATH_FIELD_SIZE);
    return true;
}

bool StorageRecordCodec::Decode(const std::string& value, DownloadingClass cls, DownloadingRecord& record)
{
    // The three classes have different sizes, so a value read with the wrong class is rejected
    // here.
    if (value.size() != DownloadingRecordSize(cls)) return false;
    const size_t capacity = WordCapacity(cls);
    const size_t tail = Downloading::WORDS + 8 * capacity;
    record.path = GetText(value, Downloading::PATH, PATH_FIELD_SIZE);
    record.state = GetNumber<int32_t>(value, Downloading::STATE);
    record.size = GetNumber<uint64_t>(value, tail + Downloading::SIZE);
    record.partsCount = GetNumber<uint16_t>(value, tail + Downloading::PARTS_COUNT);
    record.fileType = GetNumber<int32_t>(value, tail + Downloading::FILE_TYPE);
    record.hash = GetText(value, tail + Downloading::HASH, HASH_FIELD_SIZE);
    // A part count written by another program may claim more words than the record holds.
    const size_t words = std::min<size_t>(record.partsCount / 32 + 1, capacity);
    // Replaces whatever the record held before. A count of 100 asks for 4 words, but a Small
    // record yields only 2.
    record.words.assign(words, 0);
    for (size_t i = 0; i < words; ++i) {
        record.words[i] = static_cast<uint32_t>(GetNumber<uint64_t>(value, Downloading::WORDS + 8 * i));
    }
    return true;
}

bool StorageRecordCodec::Decode(const std::string& value, LinkRecord& record)
{
    if (value.size() != LINK_RECORD_SIZE) return false;
    record.path = GetText(value, Link::PATH, PATH_FIELD_SIZE);
    record.target = GetText(value, Link::TARGET, PATH_FIELD_SIZE);
    record.type = value[Link::TYPE] == '\0' ? std::string() : std::string(1, value[Link::TYPE]);
    return true;
}

// Expects an encoded Support record. The key keeps its zero padding, so a lookup must use the full
// 256 bytes, not the bare path.
std::string StorageRecordCodec::SupportKey(const std::string& encoded)
{
    return encoded.substr(SUPPORT_KEY_OFFSET, PATH_FIELD_SIZE);
}

// Paths that agree in their first 255 characters get the same key, because encoding cuts them
// there.
std::string StorageRecordCodec::LeadingFieldKey(const std::string& encoded) { return encoded.substr(0, PATH_FIELD_SIZE); }

std::string StorageRecordCodec::HashKey(uint64_t pathHash)
{
    std::string key(HASH_KEY_SIZE, '\0');
    // Copied in the machine's byte order, so on a little-endian machine hash 1 starts with the
    // byte 1, and keys sorted as bytes don't follow numeric order.
    std::memcpy(&key[0], &pathHash, sizeof(pathHash));
    return key;
}

}  // namespace OrvaneClient
