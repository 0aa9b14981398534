// Zip archives made at test time: by the system's zip tool, or written byte by byte for names and
// damage the tool refuses to produce.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Checksum.h>

#include "support/TempDir.h"

namespace OrvaneTest {

struct ZipEntry {
    std::string name;
    std::string content;
};

enum class ZipMethod { Stored, Deflated };

// Runs /usr/bin/zip in `workDir` to make an archive of `entries` (each added with its method, in
// order) and returns its bytes; "" when the tool failed.
inline std::string ZipWithTool(const TempDir& workDir, const std::vector<std::pair<ZipEntry, ZipMethod>>& entries)
{
    const std::string archive = workDir.file("made-by-zip.zip");
    std::remove(archive.c_str());
    for (const auto& [entry, method] : entries) {
        WriteFile(workDir.file(entry.name), entry.content);
        const std::string command = "cd '" + workDir.path() + "' && /usr/bin/zip -q -X " +
                                    (method == ZipMethod::Stored ? "-0 " : "-9 ") + "made-by-zip.zip '" + entry.name + "'";
        if (std::system(command.c_str()) != 0) return "";
    }
    return ReadFile(archive);
}

// Deflates `content` through a pipe, so the tool cannot seek back and writes the sizes and CRC
// after the data (a data descriptor).
inline std::string StreamedZipWithTool(const TempDir& workDir, const std::string& content)
{
    WriteFile(workDir.file("streamed-input"), content);
    const std::string command = "cd '" + workDir.path() + "' && cat streamed-input | /usr/bin/zip -q -X - - | cat > streamed.zip";
    if (std::system(command.c_str()) != 0) return "";
    return ReadFile(workDir.file("streamed.zip"));
}

namespace detail {

inline void Put16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

inline void Put32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace detail

// An archive of stored entries written by hand. With `badCrcIndex` set to an entry's index, that
// entry carries a wrong CRC.
inline std::string HandWrittenStoredZip(const std::vector<ZipEntry>& entries, int badCrcIndex = -1)
{
    using detail::Put16;
    using detail::Put32;
    std::string archive;
    std::string central;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.content);
        const uint32_t crcValue = crc.checksum() ^ (static_cast<int>(i) == badCrcIndex ? 0x5a5a5a5au : 0u);
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        const uint32_t size = static_cast<uint32_t>(entry.content.size());

        Put32(archive, 0x04034b50);
        Put16(archive, 10);  // version needed
        Put16(archive, 0);   // flags
        Put16(archive, 0);   // stored
        Put16(archive, 0);   // time
        Put16(archive, 0x21);  // date: 1980-01-01
        Put32(archive, crcValue);
        Put32(archive, size);
        Put32(archive, size);
        Put16(archive, static_cast<uint16_t>(entry.name.size()));
        Put16(archive, 0);
        archive += entry.name;
        archive += entry.content;

        Put32(central, 0x02014b50);
        Put16(central, 0x031e);  // made by: Unix, 3.0
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crcValue);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<uint16_t>(entry.name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0100644u << 16);  // external attributes: regular file
        Put32(central, offset);
        central += entry.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint16_t>(entries.size()));
    Put16(archive, static_cast<uint16_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(central.size()));
    Put32(archive, centralOffset);
    Put16(archive, 0);
    return archive;
}

}  // namespace OrvaneTest
