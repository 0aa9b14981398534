#include "client/RemoteFileDefinition.h"

#include <utility>

namespace OrvaneClient {

RemoteFileDefinition::RemoteFileDefinition(const FileInformation& info, const RemoteFileLocation& location,
                                           uint32_t partSize_, std::vector<uint32_t> partSizes_)
    : FileInformation(info),
      RemoteFileLocation(location),
      partSize(partSize_),
      partSizes(std::move(partSizes_)),
      // Anywhere in the URL, a query included: the CDN names compressed objects that way.
      compressed(url.find(".zip") != std::string::npos)
{
}

}  // namespace OrvaneClient
