/*
 * Finds the end record, follows it to the central directory and walks the entries there, judging
 * each name and file type. Check stops at the first entry it refuses, so `members` may then hold
 * the names accepted before it. Read16 and Read32 check no bounds; their callers compare positions
 * with the archive's size or the end record first.
 */
#include "updater/ZipMemberCheck.h"

#include <cstdint>

#include <sys/stat.h>

namespace OrvaneClient {

namespace {

uint32_t Read16(const std::string& data, size_t at)
{
    // Each byte passes through uint8_t because char may be signed: 0xff would otherwise widen to
    // 0xffffffff. The low byte comes first, so 0x50 0x4b reads as 0x4b50.
    return static_cast<uint8_t>(data[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8);
}

uint32_t Read32(const std::string& data, size_t at)
{
    return Read16(data, at) | (Read16(data, at + 2) << 16);
}

bool SafeMemberName(const std::string& name, std::string& why)
{
    if (name.empty()) {
        why = "has an empty name";
        return false;
    }
    if (name[0] == '/') {
        why = "is absolute";
        return false;
    }
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        why = "holds a backslash or a NUL byte";
        return false;
    }
    // Only a whole component counts: "a/../b" is refused, "a..b/c" passes. A trailing slash leaves
    // an empty last piece at start == size, which substr allows.
    std::string::size_type start = 0;
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const std::string piece = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") {
            why = "has a \"..\" component";
            return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace

bool ZipMemberCheck::Check(const std::string& archive, std::vector<std::string>& members, std::string& reason)
{
    members.clear();
    // The end record is 22 bytes plus a comment of at most 65535.
    const size_t kEndRecord = 22;
    if (archive.size() < kEndRecord) {
        reason = "the archive is too short to be a zip";
        return false;
    }
    size_t end = std::string::npos;
    const size_t lowest = archive.size() > kEndRecord + 65535 ? archive.size() - kEndRecord - 65535 : 0;
    // The test compares before it decrements, so the body sees both ends and no wrapped index: 100
    // bytes are searched from 78 down to 0.
    for (size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
        if (Read32(archive, at) == 0x06054b50) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) {
        reason = "the archive has no zip directory";
        return false;
    }
    const uint32_t count = Read16(archive, end + 10);
    const uint32_t directorySize = Read32(archive, end + 12);
    const uint32_t directoryOffset = Read32(archive, end + 16);
    // Added in 64 bits, since a 32-bit sum could wrap round to a small value and pass.
    if (static_cast<uint64_t>(directoryOffset) + directorySize > end) {
        reason = "the zip directory lies outside the archive";
        return false;
    }
    size_t at = directoryOffset;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || Read32(archive, at) != 0x02014b50) {
            reason = "the zip directory is damaged";
            return false;
        }
        const uint32_t madeBy = Read16(archive, at + 4) >> 8;
        const uint32_t nameLength = Read16(archive, at + 28);
        const uint32_t extraLength = Read16(archive, at + 30);
        const uint32_t commentLength = Read16(archive, at + 32);
        const uint32_t external = Read32(archive, at + 38);
        if (at + 46 + nameLength > end) {
            reason = "the zip directory is damaged";
            return false;
        }
        const std::string name = archive.substr(at + 46, nameLength);
        std::string why;
        if (!SafeMemberName(name, why)) {
            reason = "member \"" + name + "\" " + why;
            return false;
        }
        // Unix hosts (3) keep the file type in the high half of the external attributes.
        const uint32_t mode = external >> 16;
        // A mode of 0 records no type and is accepted; external attributes of 0xA1FF0000 give mode
        // 0xA1FF, a symbolic link.
        if (madeBy == 3 && mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) {
            reason = "member \"" + name + "\" is " + (S_ISLNK(mode) ? "a symbolic link" : "not a plain file");
            return false;
        }
        members.push_back(name);
        at += 46 + nameLength + extraLength + commentLength;
    }
    if (members.empty()) {
        reason = "the archive holds no member";
        return false;
    }
    return true;
}

}  // namespace OrvaneClient
