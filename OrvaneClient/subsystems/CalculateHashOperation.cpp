/*
 * Computes MD5 hashes of files, singly or many at once on a worker pool. calculateHash does the
 * reading; doWork runs it for one operation and packs the hash or the reason into a feedback,
 * while makeFailedFeedback builds the same kind of feedback from a reason alone. calculateHashes
 * queues one operation per path, then takes feedbacks off its own queue until it has one for each
 * path.
 */
#include "subsystems/CalculateHashOperation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/NotificationQueue.h>

#include "common/Logger.h"
#include "common/ScopeTimer.h"
#include "subsystems/Md5Digest.h"
#include "subsystems/OperationsManager.h"
#include "subsystems/ResultNotification.h"

namespace OrvaneClient {

bool CalculateHashOperation::calculateHash(const std::string& fullPath, std::string& hash,
                                           const std::atomic<bool>& abortFlag, Status* problem)
{
    ScopeTimer timer("Calculating hash for file " + fullPath);
    auto fail = [&](const Status& status) {
        Logger::LogError("Calculating hash for file %s failed: %s", fullPath.c_str(), status.reason().c_str());
        Status::Report(status, problem);
        return false;
    };
    try {
        Md5Digest engine;
        FILE* file = std::fopen(fullPath.c_str(), "rb");
        // An unopenable file (no permission, too many open files) is not an empty one: its hash
        // would be taken for the content and blamed on the store.
        if (!file) return fail(Status::IOError("cannot open", fullPath, errno));
        std::vector<unsigned char> chunk(kChunkSize);
        int readError = 0;
        while (!abortFlag) {
            const size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
            if (count > 0) engine.update(chunk.data(), count);
            // A short count means end of file or a read error, and only ferror tells them apart. A
            // file of exactly 65536 bytes fills the first read and ends on a second one that
            // returns 0. EIO stands in when errno is 0, so that readError still marks the failure.
            if (count < chunk.size()) {
                if (std::ferror(file) != 0) readError = errno != 0 ? errno : EIO;
                break;
            }
        }
        std::fclose(file);
        // Checked before readError, so an abort reports OK even if a read failed too; a flag set
        // after the last chunk also discards the finished digest.
        if (abortFlag) {
            Status::Report(Status::OK(), problem);
            return false;
        }
        // A read error would otherwise pass off the hash of a prefix as the file's.
        if (readError != 0) return fail(Status::IOError("cannot read", fullPath, readError));
        hash = engine.hex();
        if (hash.empty()) return fail(Status::Error("cannot hash", fullPath, "the digest failed"));
        return true;
    } catch (const std::exception& e) {
        return fail(Status::Error("cannot hash", fullPath, e.what()));
    }
}

std::unique_ptr<OperationFeedback> CalculateHashOperation::doWork(const std::atomic<bool>& abortFlag)
{
    std::string hash;
    Status problem;
    const bool hashed = calculateHash(m_fullPath, hash, abortFlag, &problem);
    auto feedback = std::make_unique<CalculateHashFeedback>(m_path, hashed ? hash : std::string());
    feedback->setError(hashed ? 0 : 1);
    // After an abort this problem is ok(), so error 1 with an ok() problem means stopped, not
    // unreadable.
    if (!hashed) feedback->setProblem(problem);
    return feedback;
}

std::vector<CalculateHashOperation::Outcome> CalculateHashOperation::calculateHashes(
    const std::vector<std::string>& fullPaths, uint16_t workers)
{
    std::vector<Outcome> outcomes(fullPaths.size());
    if (fullPaths.empty()) return outcomes;
    Poco::NotificationQueue results;
    {
        // The inner block ends the pool before the queue it posts to goes away and before the
        // outcomes are returned.
        OperationsManager pool(results);
        pool.setMaxWorkers(workers);
        // Each operation is labelled with its index, which says where its outcome goes.
        for (size_t i = 0; i < fullPaths.size(); ++i)
            pool.performAsync(std::make_unique<CalculateHashOperation>(std::to_string(i), fullPaths[i]));
        // Every operation posts exactly one result, a failed one when it throws.
        for (size_t received = 0; received < fullPaths.size();) {
            Poco::AutoPtr<Poco::Notification> notification(results.waitDequeueNotification());
            const auto* result = dynamic_cast<const ResultNotification*>(notification.get());
            const auto* feedback =
                result ? dynamic_cast<const CalculateHashFeedback*>(result->feedback()) : nullptr;
            if (!feedback) continue;
            ++received;
            // Results arrive in the order the workers finish; the label "2" puts its result in
            // outcomes[2], whenever it comes.
            Outcome& outcome = outcomes[std::stoul(feedback->path())];
            outcome.hashed = feedback->error() == 0;
            outcome.hash = feedback->hash();
            outcome.problem = feedback->problem();
        }
    }
    return outcomes;
}

std::unique_ptr<OperationFeedback> CalculateHashOperation::makeFailedFeedback(const std::string& reason) const
{
    // Keeps the label, because calculateHashes parses it to place a failed outcome too.
    auto feedback = std::make_unique<CalculateHashFeedback>(m_path, std::string());
    feedback->setError(1);
    feedback->setProblem(Status::Error("cannot hash", m_fullPath, reason));
    return feedback;
}

}  // namespace OrvaneClient
