// The result of hashing one file: error 0 with the lowercase hexadecimal MD5, or error 1 with an
// empty hash and, when the file could not be read, the reason (problem()). `path` is the label
// the operation was given (the file's relative path).
#pragma once

#include <string>

#include "common/Status.h"
#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class CalculateHashFeedback : public OperationFeedback {
public:
    CalculateHashFeedback(std::string path, std::string hash) : m_path(std::move(path)), m_hash(std::move(hash)) {}

    // MakeGTypeId("CalculateHashFeedback"), computed once.
    static GTypeId classId();
    GTypeId getId() const override { return classId(); }

    const std::string& path() const { return m_path; }
    const std::string& hash() const { return m_hash; }
    // ok() when hashing succeeded or was stopped by an abort.
    const Status& problem() const { return m_problem; }
    void setProblem(const Status& problem) { m_problem = problem; }

private:
    Status m_problem;
    std::string m_path;
    std::string m_hash;
};

}  // namespace OrvaneClient
