#include "subsystems/DirtyFilesSerializer.h"

#include <chrono>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DirtyFilesSerializer::DirtyFilesSerializer(ProductFilesSynchronizerCallbackInterface& callback,
                                           AbortSignal::Ptr abortSignal, Clock clock, int64_t periodMicroseconds)
    : m_callback(callback),
      m_abortSignal(std::move(abortSignal)),
      m_clock(std::move(clock)),
      m_period(periodMicroseconds),
      m_lastFlush(now())
{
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
        if (!aborted) m_callback.serializeFilesStates(m_installed);
        m_installed.clear();
        m_installedPaths.clear();
    }
    if (!m_downloading.empty()) {
        if (!aborted) m_callback.serializeFilesStates(m_downloading);
        m_downloading.clear();
        m_downloadingPaths.clear();
    }
    m_lastFlush = now();
}

}  // namespace OrvaneClient
