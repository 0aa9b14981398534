/*
 * Fills a game's cache folder from the archive in the client bundle. The order is fixed: look for
 * the folder, create it, copy the archive in, unpack it there and delete the copy. The folder's
 * presence is the only mark of earlier work.
 */
#include "app.linux/WebCacheUnpacker.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/Utilities.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Process.h>

#include <sys/stat.h>

const char* const WebCacheUnpacker::kArchiveName = ".webcache.zip";

std::string WebCacheUnpacker::FolderFor(const std::string& gameId)
{
    return OrvaneClient::Utilities::AppendPath(OrvaneClient::ApplicationEnvironment::GetWebcachePath(), gameId);
}

bool WebCacheUnpacker::Run(const std::string& bundlePath, const std::string& gameId)
{
    using OrvaneClient::Logger;
    const std::string folder = FolderFor(gameId);
    struct stat existing {};
    // lstat does not follow links, so even a dangling symbolic link counts as existing and is left
    // alone.
    if (gameId.empty() || ::lstat(folder.c_str(), &existing) == 0) return true;

    bool failed = false;
    try {
        // Poco creates folders with 0777, which the umask narrows.
        Poco::File(folder).createDirectories();
        const std::string copy = OrvaneClient::Utilities::AppendPath(folder, kArchiveName);
        bool copied = false;
        try {
            Poco::File(bundlePath + "/" + kArchiveName).copyTo(copy);
            copied = true;
        } catch (const Poco::Exception&) {
            failed = true;
        }
        if (copied) {
            // "-o" overwrites without a question, which could otherwise hold up the wait. No shell
            // is involved, so spaces in the folder need no quoting.
            Poco::ProcessHandle unzip =
                Poco::Process::launch("/usr/bin/unzip", {"-q", "-o", copy, "-d", folder}, nullptr, nullptr, nullptr);
            // The copy must stay in place until unzip has finished reading it.
            unzip.wait();
            Poco::File(copy).remove();
        }
    } catch (const Poco::Exception&) {
        failed = true;
    }
    if (failed) Logger::LogWarning("Unable to copy webcache resources to %s", folder.c_str());
    return !failed;
}
