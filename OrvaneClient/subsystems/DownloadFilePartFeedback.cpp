/*
 * Identifies the feedback class and, on destruction, hands whatever bytes still holds to the
 * shared buffer pool.
 */
#include "subsystems/DownloadFilePartFeedback.h"

#include "http/PartBufferPool.h"

namespace OrvaneClient {

GTypeId DownloadFilePartFeedback::classId()
{
    static const GTypeId id = MakeGTypeId("DownloadFilePartFeedback");
    return id;
}

DownloadFilePartFeedback::~DownloadFilePartFeedback() { PartBufferPool::shared().give(std::move(bytes)); }

}  // namespace OrvaneClient
