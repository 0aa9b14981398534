#include "subsystems/PartWriter.h"

#include <algorithm>

#include "common/Logger.h"
#include "utils/ZipPartReader.h"

namespace OrvaneClient {

PartWriter::PartWriter(const std::string& downloadsPath) : m_downloads(downloadsPath) {}

PartWriter::Outcome PartWriter::write(const DownloadFilePartInfo& part, const std::string& bytes)
{
    const std::string target = m_downloads.fullPath(part.path);
    const auto found = m_streamingHashes.find(part.path);
    StreamingFileHash* stream = found == m_streamingHashes.end() ? nullptr : found->second.get();
    // A part that follows on from what the stream has hashed is hashed piece by piece as it is
    // written; any other is noted after writing and read back when its turn comes.
    const bool hashPieces = stream && stream->nextOffset() == part.writeOffset;
    const auto writeFailed = [&](const Status& status) {
        Logger::LogError("Could not write to file '%s'. %s", target.c_str(), status.reason().c_str());
        Logger::LogError(part.compressed ? "Extracting or writing to file '%s' failed.." : "Writing to file '%s' failed..",
                         target.c_str());
        return Outcome::WriteFailed;
    };
    Status status;
    RootedFolder::WritableFile file;
    if (!m_downloads.openForWriting(part.path, file, &status)) return writeFailed(status);
    uint64_t at = part.writeOffset;
    const auto put = [&](const char* data, size_t size) {
        if (!file.write(at, data, size, &status)) return false;
        if (hashPieces) stream->add(at, data, size);
        at += size;
        return true;
    };
    bool written = true;
    if (part.compressed) {
        // Only the part's own entry header is trusted, and only as far as it agrees with the sizes
        // the manifest gives: a part that lies about itself came damaged or hostile, and is
        // fetched again. It is inflated in pieces straight into the file, so no buffer holds the
        // whole part; a part never writes into the next one's bytes, as its size is the manifest's.
        std::string problem;
        const ZipPartReader::Result result =
            ZipPartReader::InflateTo(bytes.data(), bytes.size(), part.outputSize, put, problem);
        if (result == ZipPartReader::Result::Damaged) {
            // The pieces the hash already took are void: the file is hashed from disk instead.
            if (hashPieces && at != part.writeOffset) m_streamingHashes.erase(part.path);
            Logger::LogError("Extracting file '%s' part %u failed: %s", target.c_str(), static_cast<unsigned>(part.index),
                             problem.c_str());
            return Outcome::Damaged;
        }
        written = result == ZipPartReader::Result::Inflated;
    } else {
        // Never more than arrived, whatever the part claims to contribute; a short part leaves
        // zeros the hash will catch.
        written = put(bytes.data(), std::min<size_t>(part.outputSize, bytes.size()));
    }
    // Written back while the rest downloads, so that flushing the finished file before its
    // verified record is stored finds little left to write.
    if (written) file.startWriteback(part.writeOffset, at - part.writeOffset);
    if (!written || !file.close(&status)) {
        if (hashPieces) m_streamingHashes.erase(part.path);
        return writeFailed(status);
    }
    if (stream && !hashPieces) stream->addWritten(part.writeOffset, static_cast<size_t>(at - part.writeOffset));
    if (stream && stream->failed()) m_streamingHashes.erase(part.path);
    return Outcome::Written;
}

void PartWriter::startStreaming(const std::string& path, uint64_t size)
{
    // A part that must wait for the one before it is read back from the file, not kept.
    StreamingFileHash::ReadBack readBack = [this, path](uint64_t offset, char* out, size_t count) {
        return m_downloads.readFromFile(path, offset, out, count);
    };
    m_streamingHashes[path].reset(new StreamingFileHash(size, std::move(readBack)));
}

void PartWriter::stopStreaming(const std::string& path) { m_streamingHashes.erase(path); }

std::optional<std::string> PartWriter::finishStreaming(const std::string& path)
{
    const auto found = m_streamingHashes.find(path);
    if (found == m_streamingHashes.end()) return std::nullopt;
    std::optional<std::string> hash;
    if (found->second->complete()) hash = found->second->hash();
    m_streamingHashes.erase(found);
    return hash;
}

}  // namespace OrvaneClient
