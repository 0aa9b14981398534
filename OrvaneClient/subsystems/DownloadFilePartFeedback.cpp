#include "subsystems/DownloadFilePartFeedback.h"

namespace OrvaneClient {

GTypeId DownloadFilePartFeedback::classId()
{
    static const GTypeId id = MakeGTypeId("DownloadFilePartFeedback");
    return id;
}

}  // namespace OrvaneClient
