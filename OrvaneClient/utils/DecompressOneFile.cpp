#include "utils/DecompressOneFile.h"

#include <cstring>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>

namespace OrvaneClient {

namespace {

const char* const kParentReference = "..";
const std::size_t kCopyBufferSize = 8192;
const std::size_t kSignatureSize = 4;
const char kLocalHeader[kSignatureSize] = {'P', 'K', 3, 4};

// Whether `bytes` begin one of the records of a zip archive: an entry header, a directory entry,
// or one of the end records.
bool IsRecordSignature(const char* bytes)
{
    if (bytes[0] != 'P' || bytes[1] != 'K') return false;
    const char a = bytes[2];
    const char b = bytes[3];
    return (a == 3 && b == 4) || (a == 1 && b == 2) || (a == 5 && b == 6) || (a == 6 && (b == 6 || b == 7));
}

// Reads the next record signature into `signature`. Bytes that begin no record (damage, or what
// is left of an entry that could not be read) are passed over one at a time, as the zip library
// does. False at the end of the input.
bool ReadNextSignature(std::istream& input, char* signature)
{
    if (!input.read(signature, kSignatureSize)) return false;
    while (!IsRecordSignature(signature)) {
        const int next = input.get();
        if (next == std::char_traits<char>::eof()) return false;
        std::memmove(signature, signature + 1, kSignatureSize - 1);
        signature[kSignatureSize - 1] = static_cast<char>(next);
    }
    return true;
}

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

Poco::Zip::ZipArchive::FileHeaders DecompressOneFile::decompress()
{
    poco_assert(m_mapping.empty());
    Poco::Zip::ZipArchive::FileHeaders entries;
    char signature[kSignatureSize];
    // The walk ends at the first record that is not an entry: the directory only repeats what the
    // entries said, and its end records declare sizes that nothing here needs.
    while (ReadNextSignature(m_input, signature) && std::memcmp(signature, kLocalHeader, kSignatureSize) == 0) {
        // Reading the header hands the entry to handleZipEntry.
        const Poco::Zip::ZipLocalFileHeader entry(m_input, true, *this);
        entries.emplace(entry.getFileName(), entry);
    }
    return entries;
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
