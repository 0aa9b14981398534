// The outcome of one part request, carried from the download manager's delivery thread to the
// downloader's thread through its results queue. error(): 0 complete, 1 failed or short (worth
// retrying), 2 no answer at all, 3 failed for good. Owns the received bytes (none on failure).
#pragma once

#include <cstdint>
#include <string>

#include "subsystems/OperationFeedback.h"

namespace OrvaneClient {

class DownloadFilePartFeedback : public OperationFeedback {
public:
    static constexpr int32_t kComplete = 0;
    static constexpr int32_t kFailed = 1;
    static constexpr int32_t kNoAnswer = 2;
    static constexpr int32_t kFailedForGood = 3;

    // MakeGTypeId("DownloadFilePartFeedback"), computed once.
    static GTypeId classId();
    GTypeId getId() const override { return classId(); }

    std::string path;
    uint64_t fileOffset = 0;
    uint64_t writeOffset = 0;
    uint16_t index = 0;
    uint32_t outputSize = 0;
    uint32_t storedSize = 0;
    bool compressed = false;
    int32_t httpStatus = 0;  // 0 when no answer arrived
    std::string bytes;
};

}  // namespace OrvaneClient
