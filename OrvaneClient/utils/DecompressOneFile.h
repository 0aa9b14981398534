// Inflates every entry of a zip archive read from an input stream into one output stream, one entry
// after the other, at the output's current position. Creates no files and keeps no names; names are
// only checked: an entry whose name contains ".." is skipped. An entry that cannot be inflated (bad
// data, CRC mismatch) is skipped and reported on the error event; an entry header that cannot be
// read makes decompress() throw the zip library's exception. Only the entries' local headers are
// read: the walk ends at the archive's directory records, whose declared sizes and counts are
// never used, so what an archive declares there cannot make it allocate. Memory stays within an
// entry header (names and extra fields are at most 64 KiB each) and the copy buffers; the output
// decides how much content it takes. Used once, on one thread.
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include <Poco/FIFOEvent.h>
#include <Poco/Path.h>
#include <Poco/Zip/ParseCallback.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

namespace OrvaneClient {

class DecompressOneFile : public Poco::Zip::ParseCallback {
public:
    using ZipMapping = std::map<std::string, Poco::Path>;

    // `input` must be good and positioned at the archive's start; both streams must outlive this.
    DecompressOneFile(std::istream& input, std::ostream& output);
    ~DecompressOneFile() override;
    DecompressOneFile(const DecompressOneFile&) = delete;
    DecompressOneFile& operator=(const DecompressOneFile&) = delete;

    // Reads the archive's entries and writes each one's content to the output in archive order;
    // returns the local header of every entry met, by name (the first of a repeated name).
    // Callable once. Throws Poco::Exception when an entry header cannot be read.
    Poco::Zip::ZipArchive::FileHeaders decompress();

    // The parser's callback for each local entry; true when the entry's data was consumed.
    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) override;

    const ZipMapping& mapping() const { return m_mapping; }

    // An entry skipped, with "Exception: " and the error's text (or "Unknown Exception").
    Poco::FIFOEvent<std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>> EError;
    // An entry recorded in the mapping.
    Poco::FIFOEvent<std::pair<const Poco::Zip::ZipLocalFileHeader, const Poco::Path>> EOk;

private:
    void onOk(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const Poco::Path>& entry);

    std::istream& m_input;
    std::ostream& m_output;
    ZipMapping m_mapping;
};

}  // namespace OrvaneClient
