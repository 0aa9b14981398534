// MD5 of one file, read in fixed chunks so memory does not grow with the file. Runs on an
// OperationsManager worker; the result is a CalculateHashFeedback labelled with `path`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Status.h"
#include "subsystems/CalculateHashFeedback.h"
#include "subsystems/FileSystemOperation.h"

namespace OrvaneClient {

class CalculateHashOperation : public FileSystemOperation {
public:
    // `path` only labels the result; `fullPath` is the file read.
    CalculateHashOperation(std::string path, std::string fullPath)
        : m_path(std::move(path)), m_fullPath(std::move(fullPath))
    {
    }

    // Stores the lowercase hexadecimal MD5 of the file in `hash` and returns true. False, with
    // `hash` untouched, when `abortFlag` stopped the reading or the file could not be opened or
    // read; `problem`, when given, then names the file and the OS reason (empty after an abort).
    // A file that cannot be read never passes for an empty one.
    static bool calculateHash(const std::string& fullPath, std::string& hash, const std::atomic<bool>& abortFlag,
                              Status* problem = nullptr);

    // What calculateHash gave for one file of calculateHashes.
    struct Outcome {
        bool hashed = false;
        std::string hash;
        Status problem;
    };
    // Hashes every file of `fullPaths`, `workers` (1 to 16) at a time on a pool of its own, and
    // returns what calculateHash would have given for each, in the order of the paths.
    static std::vector<Outcome> calculateHashes(const std::vector<std::string>& fullPaths, uint16_t workers);

    // Error 0 with the hash on success, error 1, an empty hash and the reason otherwise.
    std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>& abortFlag) override;
    // Error 1 and an empty hash, labelled with `path`: the file counts as not hashed.
    std::unique_ptr<OperationFeedback> makeFailedFeedback(const std::string& reason) const override;

    // Reads of 64 KiB: with 16 KiB ones, verifying a game spent a tenth of its time in read calls
    // and fell behind md5sum; the buffer stays fixed, whatever the file's size.
    static constexpr size_t kChunkSize = 65536;

private:
    std::string m_path;
    std::string m_fullPath;
};

}  // namespace OrvaneClient
