#include "subsystems/PartWriter.h"

#include <algorithm>

#include "common/Logger.h"
#include "utils/ZipPartReader.h"

namespace OrvaneClient {

PartWriter::PartWriter(const std::string& downloadsPath) : m_downloads(downloadsPath) {}

PartWriter::Outcome PartWriter::write(const DownloadFilePartInfo& part, const std::string& bytes)
{
    const std::string target = m_downloads.fullPath(part.path);
    const char* data = bytes.data();
    // Never more than arrived, whatever the part claims to contribute.
    size_t size = std::min<size_t>(part.outputSize, bytes.size());
    if (part.compressed) {
        // Only the part's own entry header is trusted, and only as far as it agrees with the sizes
        // the manifest gives: a part that lies about itself came damaged or hostile, and is
        // fetched again.
        std::string problem;
        if (!ZipPartReader::Inflate(bytes.data(), bytes.size(), part.outputSize, m_inflated, problem)) {
            Logger::LogError("Extracting file '%s' part %u failed: %s", target.c_str(), static_cast<unsigned>(part.index),
                             problem.c_str());
            return Outcome::Damaged;
        }
        // A part never writes into the next one's bytes; a short one leaves zeros the hash will catch.
        data = m_inflated.data();
        size = std::min<size_t>(m_inflated.size(), part.outputSize);
    }
    Status status;
    // Written back while the rest downloads, so that flushing the finished file before its
    // verified record is stored finds little left to write.
    if (!m_downloads.writeToFile(part.path, part.writeOffset, data, size, &status, true)) {
        Logger::LogError("Could not write to file '%s'. %s", target.c_str(), status.reason().c_str());
        Logger::LogError(part.compressed ? "Extracting or writing to file '%s' failed.." : "Writing to file '%s' failed..",
                         target.c_str());
        return Outcome::WriteFailed;
    }
    const auto found = m_streamingHashes.find(part.path);
    if (found != m_streamingHashes.end() && !found->second->add(part.writeOffset, data, size)) {
        m_streamingHashes.erase(found);
    }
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
