#include "subsystems/WriteZipPartOperation.h"

#include "common/Logger.h"
#include "http/PartBufferPool.h"
#include "subsystems/RootedFolder.h"

namespace OrvaneClient {

GTypeId ZipPartWrittenFeedback::classId()
{
    static const GTypeId id = MakeGTypeId("ZipPartWrittenFeedback");
    return id;
}

WriteZipPartOperation::WriteZipPartOperation(std::string downloadsPath, DownloadFilePartInfo::Ptr part,
                                             std::string bytes, int32_t httpStatus)
    : m_downloadsPath(std::move(downloadsPath)),
      m_place{part->path, part->writeOffset, part->outputSize, part->index},
      m_part(std::move(part)),
      m_bytes(std::move(bytes)),
      m_httpStatus(httpStatus)
{
}

WriteZipPartOperation::~WriteZipPartOperation() { PartBufferPool::shared().give(std::move(m_bytes)); }

std::unique_ptr<OperationFeedback> WriteZipPartOperation::doWork(const std::atomic<bool>& /*abortFlag*/)
{
    // A part is tens of milliseconds of work: it runs to its end, and an abort drops its result.
    RootedFolder downloads(m_downloadsPath);
    const PartWriter::Outcome outcome = PartWriter::WriteZipPart(downloads, m_place, m_bytes);
    // Back before the result goes: the result lets the next part be sent, whose answer would
    // otherwise need a buffer of its own while this one waits for the operation to end.
    PartBufferPool::shared().give(std::move(m_bytes));
    auto feedback = std::make_unique<ZipPartWrittenFeedback>(m_part, outcome, m_httpStatus);
    feedback->setError(outcome == PartWriter::Outcome::Written ? 0 : 1);
    return feedback;
}

std::unique_ptr<OperationFeedback> WriteZipPartOperation::makeFailedFeedback(const std::string& reason) const
{
    Logger::LogError("Extracting or writing to file '%s' failed: %s", m_place.path.c_str(), reason.c_str());
    auto feedback = std::make_unique<ZipPartWrittenFeedback>(m_part, PartWriter::Outcome::WriteFailed, m_httpStatus);
    feedback->setError(1);
    return feedback;
}

}  // namespace OrvaneClient
