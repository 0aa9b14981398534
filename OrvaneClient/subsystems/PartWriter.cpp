#include "subsystems/PartWriter.h"

#include <algorithm>

#include "common/Logger.h"
#include "utils/ZipPartReader.h"

namespace OrvaneClient {

PartWriter::PartWriter(const std::string& downloadsPath) : m_downloads(downloadsPath) {}

PartWriter::Outcome PartWriter::write(const DownloadFilePartInfo& part, const std::string& bytes)
{
    if (part.compressed) {
        const Outcome outcome =
            WriteZipPart(m_downloads, Place{part.path, part.writeOffset, part.outputSize, part.index}, bytes);
        if (outcome == Outcome::Written) written(part.path, part.writeOffset, part.outputSize);
        return outcome;
    }
    const std::string target = m_downloads.fullPath(part.path);
    // Never more than arrived, whatever the part claims to contribute; a short part leaves zeros
    // the hash will catch.
    const size_t size = std::min<size_t>(part.outputSize, bytes.size());
    Status status;
    RootedFolder::WritableFile file;
    // Written back while the rest downloads, so that flushing the finished file before its
    // verified record is stored finds little left to write.
    bool ok = m_downloads.openForWriting(part.path, file, &status) && file.write(part.writeOffset, bytes.data(), size, &status);
    if (ok) {
        file.startWriteback(part.writeOffset, size);
        ok = file.close(&status);
    }
    if (!ok) {
        Logger::LogError("Could not write to file '%s'. %s", target.c_str(), status.reason().c_str());
        Logger::LogError("Writing to file '%s' failed..", target.c_str());
        return Outcome::WriteFailed;
    }
    const auto found = m_streamingHashes.find(part.path);
    if (found != m_streamingHashes.end() && !found->second->add(part.writeOffset, bytes.data(), size)) {
        m_streamingHashes.erase(found);
    }
    return Outcome::Written;
}

PartWriter::Outcome PartWriter::WriteZipPart(RootedFolder& downloads, const Place& place, const std::string& bytes)
{
    const std::string target = downloads.fullPath(place.path);
    Status status;
    RootedFolder::WritableFile file;
    bool written = downloads.openForWriting(place.path, file, &status);
    uint64_t at = place.writeOffset;
    if (written) {
        const auto put = [&](const char* data, size_t size) {
            if (!file.write(at, data, size, &status)) return false;
            at += size;
            return true;
        };
        // Only the part's own entry header is trusted, and only as far as it agrees with the sizes
        // the manifest gives: a part that lies about itself came damaged or hostile, and is
        // fetched again. It is inflated in pieces straight into the file, so no buffer holds the
        // whole part; a part never writes into the next one's bytes, as its size is the manifest's.
        std::string problem;
        const ZipPartReader::Result result =
            ZipPartReader::InflateTo(bytes.data(), bytes.size(), place.outputSize, put, problem);
        if (result == ZipPartReader::Result::Damaged) {
            Logger::LogError("Extracting file '%s' part %u failed: %s", target.c_str(), static_cast<unsigned>(place.index),
                             problem.c_str());
            return Outcome::Damaged;
        }
        written = result == ZipPartReader::Result::Inflated;
    }
    if (written) file.startWriteback(place.writeOffset, at - place.writeOffset);
    if (!written || !file.close(&status)) {
        Logger::LogError("Could not write to file '%s'. %s", target.c_str(), status.reason().c_str());
        Logger::LogError("Extracting or writing to file '%s' failed..", target.c_str());
        return Outcome::WriteFailed;
    }
    return Outcome::Written;
}

void PartWriter::written(const std::string& path, uint64_t offset, size_t size)
{
    const auto found = m_streamingHashes.find(path);
    if (found != m_streamingHashes.end() && !found->second->addWritten(offset, size)) m_streamingHashes.erase(found);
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
