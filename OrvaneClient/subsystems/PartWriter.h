// Puts an answered part into its file in the downloads folder: inflates a zip part (checking its
// entry against the sizes the manifest gives), writes the bytes at the part's offset, never past
// what the part contributes, and has them hashed in the file's stream when the file is fetched
// whole in this run. Files are reached below the downloads folder without following links
// (RootedFolder), through one descriptor of the folder kept open.
// A zip part is inflated in pieces straight into its file, so memory for inflated bytes is one
// piece whatever the size and number of parts. Every written part is then hashed from the file
// (the page cache, where it was just written) on a hashing thread of the writer's own, in the
// order the parts were written: hashing every byte would otherwise hold up the thread that sends
// the next parts, and with one large file it was most of that thread's work. A file of one plain
// part (most small files) is hashed from the bytes in hand instead: handing it over would cost
// more than hashing it. Only bytes that passed the part's CRC reach a stream.
// Threads: the members are called from one thread (the install task's); streams are fed on the
// writer's hashing thread, which also delivers finished hashes; the static WriteZipPart runs on any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>

#include "subsystems/OperationFeedback.h"
#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/RootedFolder.h"

namespace OrvaneClient {

class PartWriter {
public:
    enum class Outcome {
        Written,
        Damaged,      // the part's zip entry is unusable: fetch it again
        WriteFailed,  // the disk refused the bytes
    };

    explicit PartWriter(const std::string& downloadsPath);
    // Stops the hashing thread; hashes not delivered yet never are.
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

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
    // Tells the file's stream about a part written elsewhere: it is hashed from the file in its turn.
    void written(const std::string& path, uint64_t offset, size_t size);

    // Hashes `path` (of `size` bytes) from the parts written from now on, in order.
    void startStreaming(const std::string& path, uint64_t size);
    void stopStreaming(const std::string& path);
    // What a finished stream gives, a CalculateHashFeedback: error 0 with the file's MD5, or, when
    // the stream could not take every byte in order, what CalculateHashOperation gave for
    // `fullPath`.
    using HashDelivery = std::function<void(std::unique_ptr<OperationFeedback>)>;
    // Ends the stream of `path`. False when the file was not being streamed: the caller hashes it
    // from disk. Else `deliver` is called on the hashing thread once the parts written before this
    // call were hashed.
    bool finishStreaming(const std::string& path, const std::string& fullPath, HashDelivery deliver);
    // Ends the stream of `path` and waits for it: the file's MD5 when every byte of it went
    // through the stream.
    std::optional<std::string> finishStreaming(const std::string& path);

private:
    class Hasher;

    struct Streamed {
        uint64_t size = 0;
        bool onHasher = false;            // its stream was started on the hashing thread
        std::optional<std::string> hash;  // a file of one plain part, hashed here as it was written
        bool broken = false;              // more than that one part came: hashed from disk
    };
    // Ends the writer's account of a streamed file; none when it was not streamed.
    std::optional<Streamed> take(const std::string& path);
    // Tells the hashing thread about a written part, starting the file's stream there first.
    void postWritten(const std::string& path, Streamed& file, uint64_t offset, size_t size);

    RootedFolder m_downloads;
    // Files downloaded from their first part in this run, hashed as their parts are written.
    std::map<std::string, Streamed> m_streaming;
    std::unique_ptr<Hasher> m_hasher;
};

}  // namespace OrvaneClient
