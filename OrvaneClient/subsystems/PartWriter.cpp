#include "subsystems/PartWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/Logger.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/Md5Digest.h"
#include "subsystems/StreamingFileHash.h"
#include "utils/ZipPartReader.h"

namespace OrvaneClient {

// The hashing thread: carries out what the writer tells it in the order it was told, so a stream
// sees its parts in the order they were written. It owns the streams; they read the bytes back
// from the file through a folder handle of its own.
class PartWriter::Hasher {
public:
    struct Command {
        enum class Kind { Start, Stop, Written, Finish };
        Kind kind;
        std::string path;
        uint64_t offset = 0;  // Written: where the part went; Start: the file's size
        size_t size = 0;      // Written
        std::function<void(std::optional<std::string>)> finished;  // Finish: the stream's hash, if complete
    };

    explicit Hasher(const std::string& downloadsPath) : m_folder(downloadsPath), m_thread([this] { run(); }) {}

    ~Hasher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_commands.clear();
        }
        m_abort = true;
        m_wake.notify_all();
        m_thread.join();
    }

    void post(Command command)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        m_wake.notify_one();
    }

    // Set when the writer goes: hashing a file from disk stops early.
    const std::atomic<bool>& abortFlag() const { return m_abort; }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_commands.empty(); });
            if (m_stopping) return;
            Command command = std::move(m_commands.front());
            m_commands.pop_front();
            lock.unlock();
            carryOut(command);
            lock.lock();
        }
    }

    void carryOut(Command& command)
    {
        const auto found = m_streams.find(command.path);
        switch (command.kind) {
        case Command::Kind::Start: {
            const std::string path = command.path;
            StreamingFileHash::ReadBack readBack = [this, path](uint64_t offset, char* out, size_t count) {
                return m_folder.readFromFile(path, offset, out, count);
            };
            m_streams[path].reset(new StreamingFileHash(command.offset, std::move(readBack)));
            break;
        }
        case Command::Kind::Stop:
            if (found != m_streams.end()) m_streams.erase(found);
            break;
        case Command::Kind::Written:
            if (found != m_streams.end() && !found->second->addWritten(command.offset, command.size)) {
                m_streams.erase(found);
            }
            break;
        case Command::Kind::Finish: {
            std::optional<std::string> hash;
            if (found != m_streams.end()) {
                if (found->second->complete()) hash = found->second->hash();
                m_streams.erase(found);
            }
            command.finished(std::move(hash));
            break;
        }
        }
    }

    RootedFolder m_folder;
    std::map<std::string, std::unique_ptr<StreamingFileHash>> m_streams;  // the thread's own
    std::atomic<bool> m_abort{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Command> m_commands;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the rest is built
};

PartWriter::PartWriter(const std::string& downloadsPath)
    : m_downloads(downloadsPath), m_hasher(new Hasher(downloadsPath))
{
}

PartWriter::~PartWriter() = default;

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
    const auto found = m_streaming.find(part.path);
    if (found == m_streaming.end()) return Outcome::Written;
    Streamed& streamed = found->second;
    if (!streamed.onHasher && !streamed.hash && !streamed.broken && part.writeOffset == 0 && size == streamed.size) {
        Md5Digest digest;
        digest.update(bytes.data(), size);
        streamed.hash = digest.hex();
    } else {
        postWritten(part.path, streamed, part.writeOffset, size);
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
    const auto found = m_streaming.find(path);
    if (found != m_streaming.end()) postWritten(path, found->second, offset, size);
}

void PartWriter::postWritten(const std::string& path, Streamed& file, uint64_t offset, size_t size)
{
    if (file.hash) {
        // The file's one part came again: only the disk says what it holds now.
        file.hash.reset();
        file.broken = true;
    }
    if (file.broken) return;
    if (!file.onHasher) {
        m_hasher->post({Hasher::Command::Kind::Start, path, file.size, 0, {}});
        file.onHasher = true;
    }
    m_hasher->post({Hasher::Command::Kind::Written, path, offset, size, {}});
}

void PartWriter::startStreaming(const std::string& path, uint64_t size)
{
    stopStreaming(path);
    m_streaming[path].size = size;
}

void PartWriter::stopStreaming(const std::string& path)
{
    const auto found = m_streaming.find(path);
    if (found == m_streaming.end()) return;
    if (found->second.onHasher) m_hasher->post({Hasher::Command::Kind::Stop, path, 0, 0, {}});
    m_streaming.erase(found);
}

std::optional<PartWriter::Streamed> PartWriter::take(const std::string& path)
{
    const auto found = m_streaming.find(path);
    if (found == m_streaming.end()) return std::nullopt;
    Streamed file = found->second;
    m_streaming.erase(found);
    return file;
}

bool PartWriter::finishStreaming(const std::string& path, const std::string& fullPath, HashDelivery deliver)
{
    const std::optional<Streamed> taken = take(path);
    if (!taken) return false;
    const Streamed& file = *taken;
    const auto streamed = [path, deliver](const std::string& hash) {
        Logger::LogInfo("File %s hashed while downloading", path.c_str());
        auto feedback = std::make_unique<CalculateHashFeedback>(path, hash);
        feedback->setError(0);
        deliver(std::move(feedback));
    };
    if (file.hash) {
        streamed(*file.hash);
        return true;
    }
    const std::atomic<bool>& abortFlag = m_hasher->abortFlag();
    // On the hashing thread, after the parts written before; with no stream there (the file broke
    // off before one was started) the hash is none, and the file is hashed from disk there too.
    auto finished = [path, fullPath, deliver, streamed, &abortFlag](std::optional<std::string> hash) {
        if (hash) {
            streamed(*hash);
            return;
        }
        // Not every byte went through the stream in order: the file on disk says what arrived.
        CalculateHashOperation fromDisk(path, fullPath);
        deliver(fromDisk.doWork(abortFlag));
    };
    m_hasher->post({Hasher::Command::Kind::Finish, path, 0, 0, std::move(finished)});
    return true;
}

std::optional<std::string> PartWriter::finishStreaming(const std::string& path)
{
    const std::optional<Streamed> file = take(path);
    if (!file) return std::nullopt;
    if (!file->onHasher) return file->hash;
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> result = promise->get_future();
    m_hasher->post({Hasher::Command::Kind::Finish, path, 0, 0,
                    [promise](std::optional<std::string> hash) { promise->set_value(std::move(hash)); }});
    return result.get();
}

}  // namespace OrvaneClient
