#include "subsystems/DirtyFilesSerializer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/Logger.h"
#include "subsystems/FileDataSync.h"

namespace OrvaneClient {

namespace {

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Appends the folders between a file and the root its relative path starts from (the game or
// downloads folder, included), each once across calls.
void AddFoldersOf(const std::string& full, const std::string& relative, std::unordered_set<std::string>& seen,
                  std::vector<std::string>& folders)
{
    if (full.size() <= relative.size() || full.compare(full.size() - relative.size(), relative.size(), relative) != 0)
        return;
    const size_t base = full.size() - relative.size();  // the root, with its trailing "/"
    std::string folder = full;
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash + 1 < base) return;
        folder.resize(slash == 0 ? 1 : slash);
        if (!seen.insert(folder).second) return;
        folders.push_back(folder);
        if (folder.size() + 1 <= base) return;
    }
}

// Flushes the data of every file, several at a time: flushes that overlap share the file
// system's journal commits, which made a batch of 2,000 small files about three times quicker to
// flush than one file after another. Returns each file's outcome, in order; the helpers are gone
// when it returns.
std::vector<Status> SyncAll(const std::vector<std::string>& paths)
{
    static const size_t kFlushers = 8;
    std::vector<Status> results(paths.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < paths.size(); i = next++) results[i] = FileDataSync::syncData(paths[i]);
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min(kFlushers, paths.size()) > 0 ? std::min(kFlushers, paths.size()) - 1 : 0;
    for (size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers only make it slower: this thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return results;
}

// Flushes each folder, deepest first, so that a new folder's own entries are durable before the
// entry naming it; false (after a warning each) when one could not be flushed.
bool SyncFolders(std::vector<std::string>& folders)
{
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    bool all = true;
    for (const std::string& folder : folders) {
        const Status synced = FileDataSync::syncFolder(folder);
        if (synced.ok()) continue;
        Logger::LogWarning("%s", synced.message().c_str());
        all = false;
    }
    return all;
}

// Hands batches to the synchronizer's callback, which keeps its failures to itself.
class CallbackSink : public IFileRecordSink {
public:
    explicit CallbackSink(ProductFilesSynchronizerCallbackInterface& callback) : m_callback(callback) {}

    Status storeFiles(const InstalledFiles& files) override
    {
        m_callback.serializeFilesStates(
            ProductFilesSynchronizerCallbackInterface::InstalledFileList(files.begin(), files.end()));
        return Status::OK();
    }
    Status storeFiles(const DownloadingFiles& files) override
    {
        m_callback.serializeFilesStates(
            ProductFilesSynchronizerCallbackInterface::DownloadingFileList(files.begin(), files.end()));
        return Status::OK();
    }

private:
    ProductFilesSynchronizerCallbackInterface& m_callback;
};

}  // namespace

DirtyFilesSerializer::DirtyFilesSerializer(IFileRecordSink& sink, AbortSignal::Ptr abortSignal, Clock clock,
                                           int64_t periodMicroseconds)
    : m_sink(sink),
      m_abortSignal(std::move(abortSignal)),
      m_clock(std::move(clock)),
      m_period(periodMicroseconds),
      m_lastFlush(now())
{
}

DirtyFilesSerializer::DirtyFilesSerializer(ProductFilesSynchronizerCallbackInterface& callback,
                                           AbortSignal::Ptr abortSignal, Clock clock, int64_t periodMicroseconds)
    : m_callbackSink(new CallbackSink(callback)),
      m_sink(*m_callbackSink),
      m_abortSignal(std::move(abortSignal)),
      m_clock(std::move(clock)),
      m_period(periodMicroseconds),
      m_lastFlush(now())
{
}

DirtyFilesSerializer::~DirtyFilesSerializer() = default;

void DirtyFilesSerializer::noteStored(const Status& status)
{
    if (status.ok()) return;
    Logger::LogError("%s", status.message().c_str());
    if (m_storeProblem.ok()) m_storeProblem = status;
}

int64_t DirtyFilesSerializer::now() const { return m_clock ? m_clock() : SteadyMicroseconds(); }

void DirtyFilesSerializer::queue(const InstalledFileInfo::Ptr& file)
{
    if (!file) return;
    if (!m_installedPaths.insert(file->getFileInfo().path).second) return;
    m_installed.push_back(file);
}

void DirtyFilesSerializer::queue(const DownloadingFileInfo::Ptr& file)
{
    if (!file) return;
    if (!m_downloadingPaths.insert(file->getFileInfo().path).second) return;
    m_downloading.push_back(file);
}

bool DirtyFilesSerializer::process()
{
    if (now() - m_lastFlush <= m_period) return false;
    Logger::LogInfo("FilesSerializer flushing due to %ds elapsed", static_cast<int>(m_period / 1000000));
    flush();
    return true;
}

void DirtyFilesSerializer::flush()
{
    const bool aborted = m_abortSignal && m_abortSignal->isSet();
    if (!m_installed.empty()) {
        if (!aborted) {
            syncInstalledFolders();
            noteStored(m_sink.storeFiles(m_installed));
        }
        m_installed.clear();
        m_installedPaths.clear();
    }
    if (!m_downloading.empty()) {
        if (!aborted) {
            syncVerifiedDownloads();
            if (!m_downloading.empty()) noteStored(m_sink.storeFiles(m_downloading));
        }
        m_downloading.clear();
        m_downloadingPaths.clear();
    }
    m_lastFlush = now();
}

void DirtyFilesSerializer::syncVerifiedDownloads()
{
    std::vector<std::string> paths;
    for (const DownloadingFileInfo::Ptr& file : m_downloading) {
        if (file->getState() == DFS_DownloadedAndVerified) paths.push_back(file->getFullPath());
    }
    const std::vector<Status> results = SyncAll(paths);
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    size_t next = 0;
    for (auto it = m_downloading.begin(); it != m_downloading.end();) {
        const DownloadingFileInfo::Ptr& file = *it;
        if (file->getState() != DFS_DownloadedAndVerified) {
            ++it;
            continue;
        }
        const Status& synced = results[next++];
        if (synced.ok()) {
            AddFoldersOf(file->getFullPath(), file->getFileInfo().path, seen, folders);
            ++it;
            continue;
        }
        // Stored as verified, the record would outlive bytes that a power cut can still take.
        Logger::LogError("Verified file %s is not stored: %s", file->getFileInfo().path.c_str(),
                         synced.message().c_str());
        if (m_syncProblem.ok()) m_syncProblem = synced;
        it = m_downloading.erase(it);
    }
    // A new file's name lives in its folder: flushed too, or the file may be gone after a crash.
    SyncFolders(folders);
}

void DirtyFilesSerializer::syncInstalledFolders()
{
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const InstalledFileInfo::Ptr& file : m_installed) {
        if (file->getState() == IFS_Verified) AddFoldersOf(file->getFullPath(), file->getFileInfo().path, seen, folders);
    }
    // The files were moved already: their records are true, only less sure to survive a crash.
    SyncFolders(folders);
}

}  // namespace OrvaneClient
