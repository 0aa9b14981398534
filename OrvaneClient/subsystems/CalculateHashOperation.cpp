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
                                           const std::atomic<bool>& abortFlag)
{
    ScopeTimer timer("Calculating hash for file " + fullPath);
    try {
        Md5Digest engine;
        if (FILE* file = std::fopen(fullPath.c_str(), "rb")) {
            std::vector<unsigned char> chunk(kChunkSize);
            bool readFailed = false;
            while (!abortFlag) {
                const size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
                if (count > 0) engine.update(chunk.data(), count);
                if (count < chunk.size()) {
                    readFailed = std::ferror(file) != 0;
                    break;
                }
            }
            std::fclose(file);
            if (abortFlag) return false;
            // A read error would otherwise pass off the hash of a prefix as the file's.
            if (readFailed) {
                Logger::LogError("Calculating hash for file %s failed.", fullPath.c_str());
                return false;
            }
        }
        hash = engine.hex();
        if (hash.empty()) {
            Logger::LogError("Calculating hash for file %s failed.", fullPath.c_str());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        Logger::LogError("Calculating hash for file %s failed.", fullPath.c_str());
        return false;
    }
}

std::unique_ptr<OperationFeedback> CalculateHashOperation::doWork(const std::atomic<bool>& abortFlag)
{
    std::string hash;
    const bool hashed = calculateHash(m_fullPath, hash, abortFlag);
    auto feedback = std::make_unique<CalculateHashFeedback>(m_path, hashed ? hash : std::string());
    feedback->setError(hashed ? 0 : 1);
    return feedback;
}

std::unique_ptr<OperationFeedback> CalculateHashOperation::makeFailedFeedback(const std::string&) const
{
    auto feedback = std::make_unique<CalculateHashFeedback>(m_path, std::string());
    feedback->setError(1);
    return feedback;
}

}  // namespace OrvaneClient
