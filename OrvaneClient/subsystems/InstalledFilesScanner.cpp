/*
 * Brings a product's records of installed files in line with the disk. scan() makes three passes:
 * it checks the records against the disk, looks on the disk for remote files without a record, and
 * gives files not yet verified to a worker pool for hashing. Each pass works on the records the
 * one before has left, so their order matters. Workers post to m_results, and waitForHashes()
 * passes each result through m_arrived to handleCalculateHash() on the scanning thread, until
 * m_inFlight is 0 or the scan is aborted.
 */
#include "subsystems/InstalledFilesScanner.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include "common/Logger.h"
#include "common/Utilities.h"
#include "subsystems/CalculateHashOperation.h"
#include "subsystems/FileSystem.h"

namespace OrvaneClient {

namespace {

// Posted by abort() to a scan waiting for results: it carries no result, it only ends the wait.
class WakeNotification : public Poco::Notification {};

// Used when the constructor is given no clock. It is monotonic, so a change of the system time
// neither delays nor hastens a batch.
int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Members are initialized in the order the class declares them: m_clock must be set before
// m_serializer and m_lastFlush use it, and m_results must exist before the pool is given it.
InstalledFilesScanner::InstalledFilesScanner(ProductInfo::Ptr product,
                                             ProductFilesSynchronizerCallbackInterface& callback,
                                             AbortSignal::Ptr abortSignal, DirtyFilesSerializer::Clock clock,
                                             int64_t flushPeriodMicroseconds)
    : m_product(std::move(product)),
      m_callback(callback),
      m_abortSignal(std::move(abortSignal)),
      m_clock(clock ? std::move(clock) : DirtyFilesSerializer::Clock(SteadyMicroseconds)),
      m_flushPeriod(flushPeriodMicroseconds),
      m_serializer(callback, m_abortSignal, m_clock, flushPeriodMicroseconds),
      m_lastFlush(m_clock()),
      m_pool(new OperationsManager(m_results))
{
    m_handlers.registerHandler<CalculateHashFeedback>(&InstalledFilesScanner::handleCalculateHash);
}

InstalledFilesScanner::~InstalledFilesScanner()
{
    // Stop the workers before the queue they post to goes away.
    m_pool.reset();
}

bool InstalledFilesScanner::aborted() const { return m_aborted || (m_abortSignal && m_abortSignal->isSet()); }

void InstalledFilesScanner::scan()
{
    checkInstalledFiles();
    if (aborted()) return;
    adoptUnrecordedFiles();
    if (aborted()) return;
    startHashing();
    waitForHashes();
    // Flushes what was queued since the last timed batch. An abort during hashing still gets here,
    // one during the first two passes does not.
    m_serializer.flush();
}

void InstalledFilesScanner::checkInstalledFiles()
{
    // Collected first, because removing a record inside the loop would change the container being
    // iterated. After an abort, those found so far are still removed.
    std::vector<InstalledFileInfo::Ptr> lost;
    for (auto& entry : m_product->getFiles().installed()) {
        if (aborted()) break;
        InstalledFileInfo::Ptr file = entry.second;
        uint64_t size = 0;
        const std::string& fullPath = file->getFullPath();
        if (!fullPath.empty() && Utilities::GetFileExists(fullPath) && FileSystem::getFileSize(fullPath, size)) {
            if (size != file->getFileInfo().getSize()) {
                file->setSize(size);
                m_serializer.queue(file);
            }
        } else {
            lost.push_back(file);
        }
    }
    for (const auto& file : lost) {
        Logger::LogWarning("File %s missing or has invalid path stored: %s", file->getFileInfo().getPath().c_str(),
                           file->getFullPath().c_str());
        m_product->getFiles().removeInstalledFileInfo(file->getFileInfo().getPath());
    }
}

void InstalledFilesScanner::adoptUnrecordedFiles()
{
    ProductFiles& files = m_product->getFiles();
    for (const auto& entry : files.remote()) {
        if (aborted()) return;
        const RemoteFileDefinition::Ptr& definition = entry.second;
        const FileInformation& info = definition->getFileInformation();
        if (files.findInstalledFileInfo(info.getPath())) continue;
        const std::string fullPath = m_product->getPathForInstallation(info);
        if (fullPath.empty() || !Utilities::GetFileExists(fullPath)) continue;
        // The unverified state makes startHashing() pick the record up; it is first queued for
        // storing when its hash arrives.
        InstalledFileInfo::Ptr file(new InstalledFileInfo(info.getType(), info.getPath(), IFS_FoundNotVerified, fullPath));
        uint64_t size = 0;
        if (FileSystem::getFileSize(fullPath, size)) file->setSize(size);
        files.insertOrUpdateInstalledFileInfo(file);
    }
}

void InstalledFilesScanner::startHashing()
{
    Logger::LogInfo("Hashing product files starting for %s", m_product->getGameId().c_str());
    m_pool->setMaxWorkers(kHashWorkers);
    for (auto& entry : m_product->getFiles().installed()) {
        if (aborted()) return;
        InstalledFileInfo::Ptr file = entry.second;
        const InstalledFileState state = file->getState();
        // IFS_Hashing is included so that a file left in that state by an interrupted scan is
        // hashed again. A record with an empty hash is hashed in any state.
        if (state != IFS_FoundNotVerified && state != IFS_Hashing && !file->getFileInfo().getHash().empty()) continue;
        file->hashingStarted();
        ++m_inFlight;
        m_pool->performAsync(std::unique_ptr<Operation>(
            new CalculateHashOperation(file->getFileInfo().getPath(), file->getFullPath())));
    }
}

long InstalledFilesScanner::millisecondsToNextFlush() const
{
    // The serializer flushes once more than the period has passed, hence the extra millisecond.
    const int64_t remaining = m_lastFlush + m_flushPeriod - m_clock();
    if (remaining < 0) return 0;
    // With 1500 microseconds left the wait is 1500 / 1000 + 1 = 2 ms, with 0 left it is 1 ms. The
    // cap of one day, 86,400,000 ms, fits a 32-bit long.
    return static_cast<long>(std::min<int64_t>(remaining / 1000 + 1, 24 * 3600 * 1000));
}

void InstalledFilesScanner::waitForHashes()
{
    while (!aborted() && m_inFlight > 0) {
        // Sleeps until a result arrives, abort() wakes it, or the batch period is up; then hands
        // every result queued by now to the handlers, in the order they came.
        Poco::AutoPtr<Poco::Notification> next(m_results.waitDequeueNotification(millisecondsToNextFlush()));
        while (next) {
            if (!dynamic_cast<WakeNotification*>(next.get())) {
                m_arrived.enqueueNotification(next);
                m_handlers.process(*this, m_arrived);
            }
            next = m_results.dequeueNotification();
        }
        // Also reached after a timeout without results. m_lastFlush moves only when the serializer
        // did flush, which keeps the next wait in step with it.
        if (m_serializer.process()) m_lastFlush = m_clock();
    }
}

void InstalledFilesScanner::handleCalculateHash(const CalculateHashFeedback& feedback)
{
    // Comes before the error check, since a failed hash is finished too; otherwise waitForHashes()
    // would go on waiting for it.
    --m_inFlight;
    Logger::LogInfo("Hashing complete: %s, files left to hash: %d", feedback.path().c_str(), m_inFlight.load());
    if (feedback.error() != 0) {
        if (!feedback.problem().ok())
            Logger::LogError("Installed file %s stays unverified: %s", feedback.path().c_str(),
                             feedback.problem().message().c_str());
        return;
    }
    InstalledFileInfo::Ptr file = m_product->getFiles().findInstalledFileInfo(feedback.path());
    if (!file) return;
    file->hashingComplete(feedback.hash());
    m_serializer.queue(file);
}

void InstalledFilesScanner::abort()
{
    // Set before the wake-up below, so the woken loop finds aborted() true. Results cleared here
    // are never counted down, so m_inFlight alone might not end the loop.
    m_aborted = true;
    if (m_abortSignal) m_abortSignal->set();
    m_results.clear();
    m_pool->abort();
    // After the pool's abort, which empties the queue: a scan waiting for results wakes now
    // rather than at the end of the batch period.
    m_results.enqueueNotification(new WakeNotification);
}

}  // namespace OrvaneClient
