#include "store-emulator/ZipWriter.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <sstream>

namespace OrvaneEmulator {

bool ZipWriter::SingleEntryArchive(const std::string& entryName, const std::string& content, std::string& archive,
                                   std::string& error)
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
        return true;
    } catch (const Poco::Exception& e) {
        error = "cannot build zip archive: " + e.displayText();
        return false;
    }
}

}  // namespace OrvaneEmulator
