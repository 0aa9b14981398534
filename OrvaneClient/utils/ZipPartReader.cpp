#include "utils/ZipPartReader.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace OrvaneClient {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagSizesAfterData = 0x0008;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker = 0xffffffffu;
// How much of an entry name a problem line quotes.
constexpr size_t kQuotedNameLength = 64;

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Read64(const unsigned char* p) { return Read32(p) | (static_cast<uint64_t>(Read32(p + 4)) << 32); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// The name as a log line may show it: cut, and with bytes that could break the line replaced.
std::string Quoted(const unsigned char* name, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length && i < kQuotedNameLength; ++i) {
        text += (name[i] >= 0x20 && name[i] < 0x7f) ? static_cast<char>(name[i]) : '?';
    }
    if (length > kQuotedNameLength) text += "...";
    return text;
}

struct LocalEntry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t inflatedSize = 0;
    size_t dataOffset = 0;
    bool sizesAfterData = false;
};

// Replaces sizes marked as living in the zip64 extra field with the field's values, in the
// order the format gives them (inflated, then compressed). False when a marked size is missing.
bool ReadZip64Sizes(const unsigned char* extra, size_t length, LocalEntry& entry)
{
    const bool wantInflated = entry.inflatedSize == kZip64Marker;
    const bool wantCompressed = entry.compressedSize == kZip64Marker;
    if (!wantInflated && !wantCompressed) return true;
    for (size_t at = 0; at + 4 <= length;) {
        const uint16_t id = Read16(extra + at);
        const size_t size = Read16(extra + at + 2);
        if (at + 4 + size > length) return false;
        if (id == kZip64ExtraId) {
            const unsigned char* field = extra + at + 4;
            const size_t needed = (wantInflated ? 8 : 0) + (wantCompressed ? 8 : 0);
            if (size < needed) return false;
            if (wantInflated) {
                entry.inflatedSize = Read64(field);
                field += 8;
            }
            if (wantCompressed) entry.compressedSize = Read64(field);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

bool ReadLocalEntry(const unsigned char* part, size_t partSize, LocalEntry& entry, std::string& problem)
{
    if (partSize < kLocalHeaderSize || Read32(part) != kLocalHeaderSignature) {
        problem = Format("the part (%zu bytes) does not begin with a zip entry header", partSize);
        return false;
    }
    entry.flags = Read16(part + 6);
    entry.method = Read16(part + 8);
    entry.crc = Read32(part + 14);
    entry.compressedSize = Read32(part + 18);
    entry.inflatedSize = Read32(part + 22);
    const size_t nameLength = Read16(part + 26);
    const size_t extraLength = Read16(part + 28);
    entry.dataOffset = kLocalHeaderSize + nameLength + extraLength;
    if (entry.dataOffset > partSize) {
        problem = Format("the entry header (%zu bytes) runs past the end of the part (%zu bytes)", entry.dataOffset,
                         partSize);
        return false;
    }
    const unsigned char* name = part + kLocalHeaderSize;
    if (std::string(reinterpret_cast<const char*>(name), nameLength).find("..") != std::string::npos) {
        problem = "the entry name '" + Quoted(name, nameLength) + "' contains ..";
        return false;
    }
    if (entry.flags & kFlagEncrypted) {
        problem = "the entry is encrypted";
        return false;
    }
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
        problem = Format("the entry's compression method %u is not supported", static_cast<unsigned>(entry.method));
        return false;
    }
    if (!ReadZip64Sizes(name + nameLength, extraLength, entry)) {
        problem = "the entry's zip64 sizes are missing";
        return false;
    }
    // Writers that could not seek back leave the sizes zero and put them after the data.
    entry.sizesAfterData = (entry.flags & kFlagSizesAfterData) && entry.compressedSize == 0 && entry.inflatedSize == 0;
    return true;
}

// The sizes a part's header declares against the sizes the manifest gives the part.
bool CheckSizes(const LocalEntry& entry, size_t partSize, uint32_t outputSize, std::string& problem)
{
    if (entry.sizesAfterData) {
        if (entry.method == kMethodStored) {
            problem = "the stored entry gives no size before its data";
            return false;
        }
        return true;
    }
    if (entry.inflatedSize != outputSize) {
        problem = Format("the entry declares %" PRIu64 " inflated bytes, the part %" PRIu32, entry.inflatedSize,
                         outputSize);
        return false;
    }
    if (entry.compressedSize > partSize - entry.dataOffset) {
        problem = Format("the entry declares %" PRIu64 " compressed bytes, the part holds %zu after the header",
                         entry.compressedSize, partSize - entry.dataOffset);
        return false;
    }
    if (entry.method == kMethodStored && entry.compressedSize != entry.inflatedSize) {
        problem = Format("the stored entry declares %" PRIu64 " bytes stored and %" PRIu64 " inflated",
                         entry.compressedSize, entry.inflatedSize);
        return false;
    }
    return true;
}

// Inflates raw deflate data from `input` (at most `inputSize` bytes) into exactly `outputSize`
// bytes handed to `sink` in pieces of `piece`'s size at most, with their CRC in `crc`; `consumed`
// is how much of the input the deflate stream took.
ZipPartReader::Result InflatePieces(const unsigned char* input, size_t inputSize, uint32_t outputSize,
                                    const ZipPartReader::Sink& sink, std::vector<unsigned char>& piece,
                                    uint32_t& crc, size_t& consumed, std::string& problem)
{
    using Result = ZipPartReader::Result;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        problem = "zlib could not start inflating";
        return Result::Damaged;
    }
    // uInt is 32 bits; parts are far smaller, so the whole part goes in with one call.
    const size_t maxChunk = std::numeric_limits<uInt>::max();
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputSize < maxChunk ? inputSize : maxChunk);
    uint64_t produced = 0;
    int status = Z_OK;
    Result result = Result::Inflated;
    while (status == Z_OK) {
        // One byte of room past the part's size, so that an entry inflating to more shows itself
        // without more than one byte of it being kept.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(piece.size(), outputSize - produced + 1));
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t got = room - stream.avail_out;
        if (produced + got > outputSize) {
            problem = Format("the entry inflates to more than the part's %" PRIu32 " bytes", outputSize);
            result = Result::Damaged;
            break;
        }
        if (got > 0) {
            crc = static_cast<uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(got)));
            if (!sink(reinterpret_cast<const char*>(piece.data()), got)) {
                result = Result::SinkFailed;
                break;
            }
            produced += got;
        }
    }
    consumed = static_cast<size_t>(stream.total_in);
    if (result == Result::Inflated) {
        if (status == Z_STREAM_END) {
            if (produced != outputSize) {
                problem = Format("the entry inflates to %" PRIu64 " bytes, the part %" PRIu32, produced, outputSize);
                result = Result::Damaged;
            }
        } else if (status == Z_DATA_ERROR) {
            problem = std::string("the entry's deflate data is damaged (") + (stream.msg ? stream.msg : "") + ")";
            result = Result::Damaged;
        } else {
            // Room was left for output, so no progress means the input ran out.
            problem = "the entry's deflate data ends early";
            result = Result::Damaged;
        }
    }
    inflateEnd(&stream);
    return result;
}

// Checks the data descriptor after `dataEnd` against what inflating found: CRC, compressed and
// inflated sizes, with or without its signature, with 32-bit or (zip64) 64-bit sizes.
bool CheckDescriptor(const unsigned char* part, size_t partSize, size_t dataEnd, uint32_t crc, uint64_t compressed,
                     uint64_t inflated, std::string& problem)
{
    size_t at = dataEnd;
    if (partSize - at >= 4 && Read32(part + at) == kDescriptorSignature) at += 4;
    const size_t left = partSize - at;
    const bool matches32 = left >= 12 && Read32(part + at) == crc && Read32(part + at + 4) == compressed &&
                           Read32(part + at + 8) == inflated;
    const bool matches64 = left >= 20 && Read32(part + at) == crc && Read64(part + at + 4) == compressed &&
                           Read64(part + at + 12) == inflated;
    if (matches32 || matches64) return true;
    problem = left < 12 ? "the entry's data descriptor is missing"
                        : "the entry's data descriptor does not match its data";
    return false;
}

}  // namespace

bool ZipPartReader::Inflate(const char* data, size_t partSize, uint32_t outputSize, std::string& inflated,
                            std::string& problem)
{
    inflated.clear();
    bool reserved = false;
    const Sink append = [&](const char* piece, size_t size) {
        // Reached only once the header's sizes agreed with the part's, so never more than the
        // manifest's size for the part is taken.
        if (!reserved) inflated.reserve(outputSize);
        reserved = true;
        inflated.append(piece, size);
        return true;
    };
    if (InflateTo(data, partSize, outputSize, append, problem) == Result::Inflated) return true;
    inflated.clear();
    inflated.shrink_to_fit();
    return false;
}

ZipPartReader::Result ZipPartReader::InflateTo(const char* data, size_t partSize, uint32_t outputSize,
                                               const Sink& sink, std::string& problem)
{
    const unsigned char* part = reinterpret_cast<const unsigned char*>(data);
    LocalEntry entry;
    if (!ReadLocalEntry(part, partSize, entry, problem) || !CheckSizes(entry, partSize, outputSize, problem)) {
        return Result::Damaged;
    }
    const unsigned char* input = part + entry.dataOffset;
    uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    size_t consumed = 0;
    if (entry.method == kMethodStored) {
        for (size_t done = 0; done < outputSize;) {
            const size_t size = std::min<size_t>(kPieceSize, outputSize - done);
            crc = static_cast<uint32_t>(crc32(crc, input + done, static_cast<uInt>(size)));
            if (!sink(reinterpret_cast<const char*>(input + done), size)) return Result::SinkFailed;
            done += size;
        }
        consumed = outputSize;
    } else {
        // Only now is memory taken, and never more than one piece, whatever the part declares.
        std::vector<unsigned char> piece(std::min<size_t>(kPieceSize, static_cast<size_t>(outputSize) + 1));
        const size_t available = entry.sizesAfterData ? partSize - entry.dataOffset : entry.compressedSize;
        const Result inflated = InflatePieces(input, available, outputSize, sink, piece, crc, consumed, problem);
        if (inflated != Result::Inflated) return inflated;
    }
    if (entry.sizesAfterData) {
        if (!CheckDescriptor(part, partSize, entry.dataOffset + consumed, crc, consumed, outputSize, problem)) {
            return Result::Damaged;
        }
    } else if (crc != entry.crc) {
        problem = Format("the entry's CRC is %08" PRIx32 ", its data's %08" PRIx32, entry.crc, crc);
        return Result::Damaged;
    }
    return Result::Inflated;
}

}  // namespace OrvaneClient
