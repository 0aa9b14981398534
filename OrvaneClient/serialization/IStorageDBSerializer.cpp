/*
 * Funnels the public file-record operations into the two writeFiles overloads that each format
 * implements. A single file travels as a list of one, so formats need only the list path, and the
 * FileCall value tells them which operation to name on failure.
 */
#include "serialization/IStorageDBSerializer.h"

#include "client/DownloadingFileInfo.h"
#include "client/InstalledFileInfo.h"
#include "common/ScopeTimer.h"

namespace OrvaneClient {

bool IStorageDBSerializer::serializeSingleFileToDB(const Poco::SharedPtr<InstalledFileInfo>& file)
{
    // Lives until the function returns, so the measured time includes the whole write.
    ScopeTimer timer("Updating installed file in DB");
    return writeFiles(InstalledFiles{file}, FileCall::SingleInstalled);
}

bool IStorageDBSerializer::serializeSingleFileToDB(const Poco::SharedPtr<DownloadingFileInfo>& file)
{
    ScopeTimer timer("Updating downloading file in DB");
    return writeFiles(DownloadingFiles{file}, FileCall::SingleDownloading);
}

bool IStorageDBSerializer::serializeFilesToDB(const InstalledFiles& files)
{
    ScopeTimer timer("Updating installed files in DB");
    return writeFiles(files, FileCall::ManyInstalled);
}

bool IStorageDBSerializer::serializeFilesToDB(const DownloadingFiles& files)
{
    ScopeTimer timer("Updating downloading files in DB");
    return writeFiles(files, FileCall::ManyDownloading);
}

bool IStorageDBSerializer::updateFileInDB(const Poco::SharedPtr<InstalledFileInfo>& file)
{
    // Both update overloads pass the same FileCall value; only the list type tells installed from
    // downloading records.
    return writeFiles(InstalledFiles{file}, FileCall::Update);
}

bool IStorageDBSerializer::updateFileInDB(const Poco::SharedPtr<DownloadingFileInfo>& file)
{
    return writeFiles(DownloadingFiles{file}, FileCall::Update);
}

}  // namespace OrvaneClient
