#include "store-emulator/ZipWriter.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <cstdint>
#include <sstream>

namespace OrvaneEmulator {

namespace {

uint32_t ReadLe32(const std::string& data, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

void WriteLe(std::string& data, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) data[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// POCO records every file as 0644. The central directory entry carries the mode in the high half
// of its external attributes, read by unzip when "version made by" names Unix.
bool SetUnixMode(std::string& archive, unsigned mode)
{
    const size_t endRecord = 22;  // no archive comment
    if (archive.size() < endRecord || ReadLe32(archive, archive.size() - endRecord) != 0x06054b50) return false;
    const size_t directory = ReadLe32(archive, archive.size() - endRecord + 16);
    if (directory + 46 > archive.size() || ReadLe32(archive, directory) != 0x02014b50) return false;
    WriteLe(archive, directory + 4, (3u << 8) | 20u, 2);  // made by Unix, zip 2.0
    WriteLe(archive, directory + 38, (0100000u | (mode & 07777)) << 16, 4);
    return true;
}

}  // namespace

bool ZipWriter::SingleEntryArchive(const std::string& entryName, const std::string& content, std::string& archive,
                                   std::string& error, unsigned mode)
{
    try {
        std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
        Poco::Zip::Compress compress(out, true);
        std::istringstream in(content, std::ios::binary);
        // A fixed time keeps archives of equal content byte-for-byte equal.
        compress.addFile(in, Poco::DateTime(2014, 1, 1), Poco::Path(entryName, Poco::Path::PATH_UNIX),
                         Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_MAXIMUM);
        compress.close();
        archive = out.str();
        if (!SetUnixMode(archive, mode)) {
            error = "cannot record the file mode in the zip archive";
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        error = "cannot build zip archive: " + e.displayText();
        return false;
    }
}

}  // namespace OrvaneEmulator
