// Inflates an answered zip part into its file on a worker of the downloader's pool, so that the
// install task's thread, which also hashes every byte, does not inflate as well: with the files
// of zip parts, inflating was half of all the work and left the second core idle. The operation
// owns the answer's bytes (given back to the part buffer pool when it goes) and a copy of where
// they go; the part itself only travels through to the feedback, untouched on the worker.
#pragma once

#include <memory>
#include <string>

#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/Operation.h"
#include "subsystems/OperationFeedback.h"
#include "subsystems/PartWriter.h"

namespace OrvaneClient {

class ZipPartWrittenFeedback : public OperationFeedback {
public:
    ZipPartWrittenFeedback(DownloadFilePartInfo::Ptr part, PartWriter::Outcome outcome, int32_t httpStatus)
        : part(std::move(part)), outcome(outcome), httpStatus(httpStatus)
    {
    }

    // MakeGTypeId("ZipPartWrittenFeedback"), computed once.
    static GTypeId classId();
    GTypeId getId() const override { return classId(); }

    DownloadFilePartInfo::Ptr part;
    PartWriter::Outcome outcome;
    int32_t httpStatus;  // of the answer the bytes came in
};

class WriteZipPartOperation : public Operation {
public:
    WriteZipPartOperation(std::string downloadsPath, DownloadFilePartInfo::Ptr part, std::string bytes,
                          int32_t httpStatus);
    ~WriteZipPartOperation() override;

    std::unique_ptr<OperationFeedback> doWork(const std::atomic<bool>& abortFlag) override;
    // A part whose writing threw counts as not written to disk.
    std::unique_ptr<OperationFeedback> makeFailedFeedback(const std::string& reason) const override;

private:
    std::string m_downloadsPath;
    PartWriter::Place m_place;
    DownloadFilePartInfo::Ptr m_part;
    std::string m_bytes;
    int32_t m_httpStatus;
};

}  // namespace OrvaneClient
