// Puts an answered part into its file in the downloads folder: inflates a zip part (checking its
// entry against the sizes the manifest gives), writes the bytes at the part's offset, never past
// what the part contributes, and feeds them to the file's streaming hash when the file is fetched
// whole in this run. Files are reached below the downloads folder without following links
// (RootedFolder), through one descriptor of the folder kept open.
// A zip part is inflated in pieces straight into its file, so memory for inflated bytes is one
// piece whatever the size and number of parts; the stream then reads it back from the file (the
// page cache) in its turn, as it does a plain part that must wait for the one before it. Only
// bytes that passed the part's CRC reach a stream.
// Threads: used by one thread only (the install task's); the static WriteZipPart runs on any.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/RootedFolder.h"
#include "subsystems/StreamingFileHash.h"

namespace OrvaneClient {

class PartWriter {
public:
    enum class Outcome {
        Written,
        Damaged,      // the part's zip entry is unusable: fetch it again
        WriteFailed,  // the disk refused the bytes
    };

    explicit PartWriter(const std::string& downloadsPath);

    // Writes `bytes`, the answer to `part`, into its file. Logs each failure with the file's path.
    Outcome write(const DownloadFilePartInfo& part, const std::string& bytes);

    // Where a part goes: copied out of the part, so that its writing can run on another thread.
    struct Place {
        std::string path;  // relative to the downloads folder
        uint64_t writeOffset = 0;
        uint32_t outputSize = 0;
        uint16_t index = 0;
    };
    // Inflates and writes a zip part into `downloads` without touching any stream: the writing
    // that may run on a worker thread (with a RootedFolder of its own). Logs as write() does.
    static Outcome WriteZipPart(RootedFolder& downloads, const Place& place, const std::string& bytes);
    // Tells the file's stream about a part written elsewhere: it is read back from the file when
    // its turn comes.
    void written(const std::string& path, uint64_t offset, size_t size);

    // Hashes `path` (of `size` bytes) from the parts written from now on, in order.
    void startStreaming(const std::string& path, uint64_t size);
    void stopStreaming(const std::string& path);
    // The file's MD5 when every byte of it went through the stream; the stream ends either way.
    std::optional<std::string> finishStreaming(const std::string& path);

private:
    RootedFolder m_downloads;
    // Files downloaded from their first part in this run, hashed as their parts are written.
    std::map<std::string, std::unique_ptr<StreamingFileHash>> m_streamingHashes;
};

}  // namespace OrvaneClient
