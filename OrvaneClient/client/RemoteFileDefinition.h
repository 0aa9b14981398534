// One file of a depot as the manifest describes it: its identity, where its bytes are stored and
// the stored size of each download part. Built once by the manifest reader (or the redistributable
// path adjustment) and then shared read-only between the definition, the product record and the
// downloader, on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/FileInformation.h"
#include "client/RemoteFileLocation.h"

namespace OrvaneClient {

class RemoteFileDefinition : public FileInformation, public RemoteFileLocation {
public:
    using Ptr = Poco::SharedPtr<RemoteFileDefinition>;

    static constexpr uint32_t DEFAULT_PART_SIZE = 1048576;

    RemoteFileDefinition(const FileInformation& info, const RemoteFileLocation& location,
                         uint32_t partSize = DEFAULT_PART_SIZE, std::vector<uint32_t> partSizes = {});

    const FileInformation& getFileInformation() const { return *this; }
    const RemoteFileLocation& getLocation() const { return *this; }
    uint32_t getPartSize() const { return partSize; }
    const std::vector<uint32_t>& getPartSizes() const { return partSizes; }
    bool isCompressed() const { return compressed; }

    uint32_t partSize = DEFAULT_PART_SIZE;
    std::vector<uint32_t> partSizes;  // stored (download) size of each part; empty when the manifest has none
    bool compressed = false;          // the URL names a zip object: parts are inflated after download
};

}  // namespace OrvaneClient
