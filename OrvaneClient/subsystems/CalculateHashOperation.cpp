#include "subsystems/CalculateHashOperation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Poco/Exception.h>

#include "common/Logger.h"
#include "common/ScopeTimer.h"
#include "subsystems/Md5Digest.h"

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
            if (count < chunk.size()) {
                if (std::ferror(file) != 0) readError = errno != 0 ? errno : EIO;
                break;
            }
        }
        std::fclose(file);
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
    if (!hashed) feedback->setProblem(problem);
    return feedback;
}

std::unique_ptr<OperationFeedback> CalculateHashOperation::makeFailedFeedback(const std::string& reason) const
{
    auto feedback = std::make_unique<CalculateHashFeedback>(m_path, std::string());
    feedback->setError(1);
    feedback->setProblem(Status::Error("cannot hash", m_fullPath, reason));
    return feedback;
}

}  // namespace OrvaneClient
