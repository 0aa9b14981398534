#include "utils/DecompressOneFile.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>

namespace OrvaneClient {

namespace {

const char* const kParentReference = "..";
const std::size_t kCopyBufferSize = 8192;

}  // namespace

DecompressOneFile::DecompressOneFile(std::istream& input, std::ostream& output) : m_input(input), m_output(output)
{
    poco_assert(m_input.good());
    EOk += Poco::delegate(this, &DecompressOneFile::onOk);
}

DecompressOneFile::~DecompressOneFile()
{
    try {
        EOk -= Poco::delegate(this, &DecompressOneFile::onOk);
    } catch (...) {
    }
}

Poco::Zip::ZipArchive DecompressOneFile::decompress()
{
    poco_assert(m_mapping.empty());
    return Poco::Zip::ZipArchive(m_input, *this);
}

bool DecompressOneFile::handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header)
{
    try {
        const std::string name = header.getFileName();
        // The names are never used as paths here, but an archive carrying one is not to be trusted.
        if (name.find(kParentReference) != std::string::npos) {
            throw Poco::Zip::ZipException("Illegal entry name " + name + " containing " + kParentReference);
        }
        Poco::Zip::ZipInputStream entry(zipStream, header, false);
        // Without this the stream swallows a CRC failure and the copy just ends early.
        entry.exceptions(std::ios::badbit);
        Poco::StreamCopier::copyStream(entry, m_output, kCopyBufferSize);
        return true;
    } catch (const Poco::Exception& e) {
        std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string> error(header, "Exception: " + e.displayText());
        EError.notify(this, error);
    } catch (...) {
        std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string> error(header, "Unknown Exception");
        EError.notify(this, error);
    }
    return false;
}

void DecompressOneFile::onOk(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const Poco::Path>& entry)
{
    m_mapping.insert(std::make_pair(entry.first.getFileName(), entry.second));
}

}  // namespace OrvaneClient
