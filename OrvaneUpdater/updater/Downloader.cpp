/*
 * Fetches JSON documents over HTTPS and file archives over plain HTTP. downloadAndVerifyFile()
 * runs the archive path: fetchArchive() stores the zip beside the place where its content belongs,
 * unpack() checks and extracts it, the zip is deleted, and the file's own state check decides
 * success. setFilesEndpoint() has to be called first, as the archive URL is built from that host.
 * The private steps let Poco exceptions through, and the two public download methods turn them
 * into a logged false.
 */
#include "updater/Downloader.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/RateLimiter.h"
#include "http/ClientTls.h"
#include "updater/SafeTree.h"
#include "updater/UpdateableFile.h"
#include "updater/ZipMemberCheck.h"

namespace OrvaneClient {

namespace {

// An absolute path, so the PATH variable has no say in which program runs.
const char* const kUnzip = "/usr/bin/unzip";

// Repeats until everything is written, since one write may take only part. A result of 0 counts as
// failure, because retrying it could loop forever.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

Downloader::Downloader(std::string installationPath, std::string downloadFolder, std::string caFile,
                       std::shared_ptr<RateLimiter> limiter)
    : m_installationPath(std::move(installationPath)),
      m_downloadFolder(std::move(downloadFolder)),
      m_caFile(std::move(caFile)),
      m_limiter(std::move(limiter))
{
}

Downloader::~Downloader()
{
    Http::ClientTls::Shutdown();
}

void Downloader::initializeHttpGetRequest(Poco::Net::HTTPRequest& request)
{
    request.set("Cache-Control", "no-cache");
    // A fixed old date: a server that honours it answers 304 only for something unchanged since
    // then, so newer content arrives in full with status 200.
    request.set("If-Modified-Since", "Sat, 01 Jan 2000 00:00:01 GMT");
    request.set("Accept-Encoding", "gzip, deflate");
}

bool Downloader::retrieveJson(const std::string& host, const std::string& name, std::string& body, std::string& url,
                              int& status)
{
    // Set before anything can fail, so the caller has the URL for its messages even when the
    // result is false.
    url = "https://" + host + "/" + name;
    try {
        const Poco::Net::Context::Ptr context = Http::ClientTls::Start(m_caFile);
        // Thrown so that a failed setup takes the same logging path as a failed connection.
        if (!context) throw Poco::Net::SSLException("TLS is not set up: the CA file " + m_caFile + " cannot be used");
        const Poco::URI uri(url);
        Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), context);
        session.setKeepAlive(true);
        session.setKeepAliveTimeout(Poco::Timespan(600, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        initializeHttpGetRequest(request);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        status = response.getStatus();
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            Logger::LogWarning("Response %d for url %s", status, url.c_str());
            return false;
        }
        // copyToString appends, so text left from an earlier call has to go first.
        body.clear();
        Poco::StreamCopier::copyToString(in, body);
        Logger::LogInfo("Retrieved JSON %s", url.c_str());
        return true;
    } catch (const Poco::Exception& e) {
        std::string text = e.displayText();
        // The exception text alone may not say what was wrong with the certificate, so any
        // recorded detail is added in brackets.
        const std::string certificate = Http::ClientTls::TakeCertificateError();
        if (!certificate.empty()) text += " (" + certificate + ")";
        Logger::LogError("Error while fetching JSON %s: %s", url.c_str(), text.c_str());
        return false;
    }
}

bool Downloader::fetchArchive(const UpdateableFile& file, const std::string& url, const std::string& zipPath)
{
    const SafeTree::Components& components = file.getComponents();
    Status status;
    // Creates the folders as needed. unzip later extracts into this same folder, so the unpacked
    // file lands at its final place in the download tree.
    ScopedFd folder = SafeTree::OpenFolder(m_downloadFolder, components, components.size() - 1, true, status);
    if (!folder.valid()) {
        Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(), status.message().c_str());
        return false;
    }
    const std::string zipName = components.back() + ".zip";

    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
    initializeHttpGetRequest(request);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        Logger::LogWarning("Response %d for url %s", static_cast<int>(response.getStatus()), url.c_str());
        return false;
    }
    // Opened only after a 200 answer, so an error page never ends up in the zip. O_TRUNC discards
    // a partial archive from an earlier attempt, and O_NOFOLLOW refuses a link under that name.
    ScopedFd zip(::openat(folder.get(), zipName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!zip.valid()) {
        Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(),
                         Status::IOError("cannot create", zipPath, errno).message().c_str());
        return false;
    }
    std::vector<char> buffer(16384);
    uint64_t received = 0;
    // The last read usually comes up short and ends the stream, but its bytes still count: a
    // 20000-byte body is stored as 16384 and then 3616 bytes before the loop stops.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // Waiting here delays the next read, which is how the limit slows the transfer itself.
        if (m_limiter) m_limiter->throttle(static_cast<uint64_t>(got));
        if (!WriteAll(zip.get(), buffer.data(), static_cast<size_t>(got))) {
            Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(),
                             Status::IOError("cannot write", zipPath, errno).message().c_str());
            return false;
        }
        received += static_cast<uint64_t>(got);
    }
    // A connection closed early can look like a normal end of stream, so the byte count is
    // compared with Content-Length. When the server sent no length, only a stream error is noticed
    // here.
    if (in.bad() || (response.hasContentLength() && static_cast<Poco::Int64>(received) != response.getContentLength64())) {
        Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(),
                         "the connection ended before the whole archive arrived");
        return false;
    }
    Logger::LogInfo("File %s downloaded...", file.getResource().c_str());
    return true;
}

bool Downloader::unpack(const UpdateableFile& file, const std::string& zipPath)
{
    std::string archive;
    {
        Status status;
        // The archive's name is the file's name plus ".zip": components {"A.app", "x"} become
        // {"A.app", "x.zip"}.
        SafeTree::Components zipComponents = file.getComponents();
        zipComponents.back() += ".zip";
        ScopedFd zip = SafeTree::OpenFileForReading(m_downloadFolder, zipComponents, status);
        if (!zip.valid()) {
            Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(), status.message().c_str());
            return false;
        }
        std::vector<char> buffer(65536);
        ssize_t got;
        while ((got = ::read(zip.get(), buffer.data(), buffer.size())) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            archive.append(buffer.data(), static_cast<size_t>(got));
        }
    }
    std::vector<std::string> members;
    std::string reason;
    // The whole archive is in memory by now and its member names are checked before unzip is
    // started; a refusal leaves nothing extracted.
    if (!ZipMemberCheck::Check(archive, members, reason)) {
        Logger::LogError("Refusing archive %s of file %s: %s", file.getResource().c_str(), file.getPath().c_str(),
                         reason.c_str());
        // Nothing in this class sets the flag back, so one refusal marks the Downloader for the
        // rest of its life.
        m_refusedArchive = true;
        return false;
    }
    // The parent folder, not the file's own path: the archive member supplies the file name.
    const std::string target = SafeTree::Join(m_downloadFolder, file.getComponents(), file.getComponents().size() - 1);
    // -o: a copy left over from an earlier attempt is replaced instead of prompting for it.
    Poco::Process::Args arguments{"-o", "-q", zipPath, "-d", target};
    Poco::Pipe output;
    Poco::ProcessHandle process = Poco::Process::launch(kUnzip, arguments, nullptr, &output, &output);
    Poco::PipeInputStream stream(output);
    std::string text;
    // The output is drained before wait(): if unzip filled the pipe with nobody reading, it would
    // block and wait() would never return. Both output streams share the pipe, so error text
    // reaches the log line too.
    Poco::StreamCopier::copyToString(stream, text);
    const int exitCode = process.wait();
    // A non-zero exit is logged but not treated as failure; the state check in
    // downloadAndVerifyFile() judges what was actually unpacked.
    if (exitCode != 0) {
        Logger::LogWarning("unzip ended with %d for %s: %s", exitCode, zipPath.c_str(), text.c_str());
    }
    return true;
}

bool Downloader::downloadAndVerifyFile(UpdateableFile& file)
{
    Logger::LogInfo("File %s starting download...", file.getResource().c_str());
    const std::string url = "http://" + m_filesHost + "/" + file.getResource();
    const std::string zipPath = m_downloadFolder + file.getPath() + ".zip";
    SafeTree::Components zipComponents = file.getComponents();
    zipComponents.back() += ".zip";
    try {
        if (!file.valid()) return false;
        const bool fetched = fetchArchive(file, url, zipPath);
        const bool unpacked = fetched && unpack(file, zipPath);
        // The zip is removed on success and failure alike, before any return below, so no archive
        // stays among the unpacked files.
        SafeTree::Remove(m_downloadFolder, zipComponents);
        if (!fetched) return false;
        if (!unpacked) {
            // A refused archive is not reported as a hash mismatch; callers learn of it through
            // hasRefusedArchive().
            if (!m_refusedArchive) ProblemReporter::Instance().autoUpdateFailedHashMismatch(file.getResource());
            return false;
        }
        // Neither a complete transfer nor a finished unzip proves the content. Only the state
        // computed afresh from the files on disk can make this method return true.
        file.checkLocalState(m_installationPath, m_downloadFolder);
        if (file.getState() == UpdateableFile::STATE_DOWNLOADED) {
            Logger::LogInfo("File %s downloaded and verified", file.getResource().c_str());
            return true;
        }
        Logger::LogWarning("File %s failed verification after download and unzipping, aborting",
                           file.getResource().c_str());
        ProblemReporter::Instance().autoUpdateFailedHashMismatch(file.getResource());
        return false;
    } catch (const Poco::Exception& e) {
        // An exception skips the removal above, so a partial archive is deleted here. This does no
        // harm when none was created, as removing a missing entry succeeds.
        SafeTree::Remove(m_downloadFolder, zipComponents);
        Logger::LogError("Error while downloading file %s: %s", file.getResource().c_str(), e.displayText().c_str());
        return false;
    }
}

}  // namespace OrvaneClient
