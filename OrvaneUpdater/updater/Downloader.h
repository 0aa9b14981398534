// The updater's network work: JSON documents (configuration, file lists) over HTTPS that trusts
// only the updater bundle's "rootCA.pem", and each file's zip archive over plain HTTP from the
// download host. An archive is trusted only after its unpacked file matches the hash of the
// list that came over verified TLS; before unzip runs, every member name is checked so nothing
// unpacks outside the download folder (ZipMemberCheck). Archive bodies pass through the shared
// download speed limit.
//
// Belongs to the updater's one thread. Failures are results (false) with the fixed log lines;
// library exceptions stop here. Its destructor releases the process-wide TLS setup.
#pragma once

#include <memory>
#include <string>

namespace Poco {
namespace Net {
class HTTPRequest;
}
}  // namespace Poco

namespace OrvaneClient {

class RateLimiter;
class UpdateableFile;

class Downloader {
public:
    // `limiter` may be null (no limit).
    Downloader(std::string installationPath, std::string downloadFolder, std::string caFile,
               std::shared_ptr<RateLimiter> limiter);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // GET https://<host>/<name>. `url` receives the URL, `status` the HTTP status when an answer
    // came (it keeps its value otherwise). True with the body for status 200.
    bool retrieveJson(const std::string& host, const std::string& name, std::string& body, std::string& url,
                      int& status);
    // The host (with an optional ":port") that serves the zip archives.
    void setFilesEndpoint(const std::string& host) { m_filesHost = host; }
    const std::string& getFilesEndpoint() const { return m_filesHost; }

    // Fetches the file's archive, unpacks it into the download folder and checks the result;
    // true when a verified copy waits there.
    bool downloadAndVerifyFile(UpdateableFile& file);

    // True once an archive was refused for a member that would unpack outside the download
    // folder (or a link): the file list that named it is not to be trusted.
    bool hasRefusedArchive() const { return m_refusedArchive; }

    // The three headers every request carries.
    static void initializeHttpGetRequest(Poco::Net::HTTPRequest& request);

private:
    bool fetchArchive(const UpdateableFile& file, const std::string& url, const std::string& zipPath);
    bool unpack(const UpdateableFile& file, const std::string& zipPath);

    std::string m_installationPath;
    std::string m_downloadFolder;
    std::string m_caFile;
    std::shared_ptr<RateLimiter> m_limiter;
    std::string m_filesHost;
    bool m_refusedArchive = false;
};

}  // namespace OrvaneClient
