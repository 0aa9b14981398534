// The outcome of one part request, carried from the download manager's delivery thread (the core
// loop's, where the answer is classified) to the downloader's thread through its results queue.
// error(): 0 complete, 1 failed or short (worth retrying), 2 no answer at all, 3 failed for good.
// Carries the part it answers and owns the received bytes (none on failure); when it goes, the
// bytes' buffer goes back to the part buffer pool for the next answer.
#pragma once

#include <cstdint>
#include <string>

#include "subsystems/DownloadFilePartInfo.h"
#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class DownloadFilePartFeedback : public OperationFeedback {
public:
    static constexpr int32_t kComplete = 0;
    static constexpr int32_t kFailed = 1;
    static constexpr int32_t kNoAnswer = 2;
    static constexpr int32_t kFailedForGood = 3;

    DownloadFilePartFeedback(DownloadFilePartInfo::Ptr part, int32_t error, int32_t httpStatus)
        : part(std::move(part)), httpStatus(httpStatus)
    {
        setError(error);
    }
    ~DownloadFilePartFeedback() override;
    DownloadFilePartFeedback(const DownloadFilePartFeedback&) = delete;
    DownloadFilePartFeedback& operator=(const DownloadFilePartFeedback&) = delete;

    // MakeGTypeId("DownloadFilePartFeedback"), computed once.
    static GTypeId classId();
    GTypeId getId() const override { return classId(); }

    DownloadFilePartInfo::Ptr part;
    int32_t httpStatus = 0;  // 0 when no answer arrived
    // Handlers take it over for a zip part, whose writing runs on the downloader's pool.
    mutable std::string bytes;
};

}  // namespace OrvaneClient
