/*
 * Runs one self-update from start to end: run() fetches the configuration, which gives the
 * downloader its files host, collects core and client entries in m_updateList, refuses links,
 * downloads what differs and moves it into the bundle. That list is the shared state:
 * checkLocalState() sets an entry's state, downloadFiles() picks the entries that need a download
 * and moveDownloadedFiles() those whose copy is ready. The order matters, since parsing the
 * configuration needs the downloader made early in run(), and the link check must precede hashing
 * and deletion. A failed step ends the run, except that an unavailable or malformed core list is
 * tolerated.
 */
#include "updater/Updater.h"

#include <algorithm>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "common/ApplicationEnvironment.h"
#include "common/CommonConstants.h"
#include "common/FileLocker.h"
#include "common/Logger.h"
#include "common/ProblemReporter.h"
#include "common/RateLimiter.h"
#include "common/Utilities.h"
#include "updater/BundleMover.h"
#include "updater/Downloader.h"
#include "updater/IUpdaterShell.h"

namespace OrvaneClient {

namespace {

// Replaces only the first "%s" and returns a pattern without one unchanged. For example
// "list%s.json" with "-beta" gives "list-beta.json", and with an empty value "list.json".
std::string Format(const std::string& pattern, const std::string& value)
{
    std::string text = pattern;
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

// The base class's getDownloadsPath() is called by its qualified name because this class overrides
// it to return m_downloadFolder, the very member being initialised here. The channel suffix
// carries its own dash, so "beta" becomes "-beta" and no channel stays empty, ready to be put into
// a document name.
Updater::Updater(const CmdlineOptions& options, IUpdaterShell* shell, Hosts hosts)
    : m_installationPath(options.getInstallationPath()),
      m_downloadFolder(UserPreferences::getDownloadsPath() + "/OrvaneClient"),
      m_options(options),
      m_channelSuffix(options.getUpdateChannel().empty() ? "" : "-" + options.getUpdateChannel()),
      m_fallbackMode(options.getFallbackRun()),
      m_forceUpdate(options.getForceUpdate()),
      m_shell(shell),
      m_hosts(std::move(hosts))
{
    if (m_hosts.configuration.empty()) m_hosts.configuration = API_STATUS_ENDPOINT_HOST;
    if (m_hosts.core.empty()) m_hosts.core = API_STATUS_ENDPOINT_HOST_PRODUCTION;
}

// Defined here and not in the header because the unique_ptr member needs the complete Downloader
// type to delete it, and the header only declares that class.
Updater::~Updater() = default;

std::string Updater::CaFile()
{
    return Utilities::AppendPath(ApplicationEnvironment::GetExecutableDirectoryPath(), "Contents/Resources/rootCA.pem");
}

// This and the three progress methods below do nothing without a shell, so the update steps can
// call them unconditionally.
void Updater::presentErrorWithMessage(const std::string& message)
{
    if (m_shell) m_shell->presentErrorWithMessage(message);
}

void Updater::initProgressBar()
{
    if (m_shell) m_shell->initProgressBar();
}

void Updater::showProgressBarProgress(unsigned done, unsigned total)
{
    if (m_shell) m_shell->showProgressBarProgress(done, total);
}

void Updater::hideProgressBar()
{
    if (m_shell) m_shell->hideProgressBar();
}

// The result is a sorted set, so two list entries with the same path appear once.
std::set<std::string> Updater::getVerifiedDownloads() const
{
    std::set<std::string> paths;
    for (const auto& file : m_updateList) {
        if (file->getState() == UpdateableFile::STATE_DOWNLOADED) paths.insert(file->getPath());
    }
    return paths;
}

// Nothing is reset at the start: a second call on the same object would add to the old
// m_updateList and moved count, and would still see an earlier refusal in m_refusedEntry.
EReturnCode Updater::run()
{
    Logger::LogInfo("Updater is starting %s (channel: '%s')", m_fallbackMode ? "in fallback mode" : "",
                    m_channelSuffix.c_str());
    // Zero and negative limits are both passed on as 0; cast directly, -1 would turn into the
    // largest 64-bit rate.
    const int32_t limit = getDownloadSpeedLimit();
    // The parsing and download steps dereference m_downloader without a check, so it has to exist
    // before the first of them is called.
    m_downloader.reset(new Downloader(m_installationPath, m_downloadFolder, CaFile(),
                                      std::make_shared<RateLimiter>(limit > 0 ? static_cast<uint64_t>(limit) : 0)));
    const std::string quotedParams = m_options.createArgumentsStringQuoted();

    std::string body;
    std::string url;
    int status = 200;
    if (!m_downloader->retrieveJson(m_hosts.configuration, Format(ANYCHANNEL_FORMATTED_API_STATUS_FILENAME, m_channelSuffix),
                                    body, url, status)) {
        bool fetched = false;
        // Only a 404 for a named channel leads to a second try; another failure, or a 404 for the
        // default channel, ends the run with the download error code.
        if (status == 404 && !m_channelSuffix.empty()) {
            Logger::LogWarning("Failed to check download config metadata (channel '%s'). Fallbacking to default channel.",
                               m_channelSuffix.c_str());
            // Clearing the suffix lasts for the rest of the run, so the client file list further
            // down is also requested under its default name.
            m_channelSuffix.clear();
            fetched = m_downloader->retrieveJson(m_hosts.configuration, API_STATUS_FILENAME, body, url, status);
        }
        if (!fetched) {
            Logger::LogWarning("Updater failed downloading config metadata (channel: '%s'), continuing",
                               m_channelSuffix.empty() ? "default" : m_channelSuffix.c_str());
            return RC_UPDATER_METADATA_DOWNLOAD_FAILED;
        }
    }
    if (!parseEndpointsJson(body)) {
        Logger::LogWarning("Updater failed parsing endpoints metadata from %s, continuing", url.c_str());
        ProblemReporter::Instance().autoUpdateFailedParsing(url, quotedParams);
        return RC_UPDATER_METADATA_PARSE_FAILED;
    }

    // A core list that can't be fetched or parsed costs only the core files. The call adds entries
    // after the whole list has parsed, so a failure leaves no partial list behind.
    if (updateAgainstManifest(m_hosts.core, UPDATER_MANIFEST_CORE_FILENAME) != RC_SUCCESS) {
        // An unsafe list is never worked around, whichever list it is.
        if (m_refusedEntry) return RC_UPDATER_METADATA_PARSE_FAILED;
        Logger::LogWarning("OrvaneCore update failed. Continuing...");
    }

    const std::string listName = Format(ANYCHANNEL_FORMATTED_MANIFEST_CLIENT_FILENAME, m_channelSuffix);
    // Starts afresh so that the status of an earlier request, such as the 404 before a channel
    // fallback, does not carry over into the log line below.
    status = 200;
    if (!m_downloader->retrieveJson(m_hosts.configuration, listName, body, url, status)) {
        Logger::LogWarning("Updater failed downloading files metadata from %s (response code: %d), continuing",
                           url.c_str(), status);
        return RC_UPDATER_METADATA_DOWNLOAD_FAILED;
    }
    std::string version;
    std::vector<UpdateableFilePtr> clientFiles;
    if (!parseFilesJson(body, version, clientFiles)) {
        Logger::LogWarning("Updater failed parsing files metadata, continuing");
        ProblemReporter::Instance().autoUpdateFailedParsing(url, quotedParams);
        return RC_UPDATER_METADATA_PARSE_FAILED;
    }

    Logger::LogInfo("Remote version: %s, current version: %s", version.c_str(), CLIENT_VERSION_STRING.c_str());
    if (m_forceUpdate) Logger::LogInfo("Force update was specified");
    // An equal version passes too, so files of the current version whose content differs from the
    // list are fetched again. Only a lower remote version skips the client files, unless the
    // update is forced; core entries already in the list are processed either way.
    if (m_forceUpdate || Utilities::GetVersionValue(version) >= Utilities::GetVersionValue(CLIENT_VERSION_STRING)) {
        m_updateList.insert(m_updateList.end(), clientFiles.begin(), clientFiles.end());
        if (m_shell) m_shell->bringToFront();
    } else {
        Logger::LogInfo("Orvane Client does not need to be updated at this time.");
    }
    Logger::LogInfo("Parsed metadata of %d files", static_cast<int>(m_updateList.size()));

    // Covers core and client entries together, before downloadFiles() hashes a copy or deletes a
    // stale one.
    if (!checkForLinks()) return RC_UPDATER_METADATA_PARSE_FAILED;

    if (!downloadFiles()) {
        // A refused archive gets the same code as a refused list entry, which keeps it apart from
        // an ordinary failed download.
        if (m_downloader->hasRefusedArchive()) return RC_UPDATER_METADATA_PARSE_FAILED;
        Logger::LogWarning("Updater failed downloading files, continuing");
        return RC_UPDATER_DOWNLOAD_FAILED;
    }
    if (!moveDownloadedFiles()) {
        Logger::LogWarning("Updater failed moving files...");
        return RC_UPDATER_MOVE_FAILED;
    }
    Logger::LogInfo("Update complete, total %d files updated", static_cast<int>(m_movedFileCount));
    return RC_SUCCESS;
}

// Entries are gathered in a local vector and join m_updateList only when the whole list is
// accepted. A refused path and malformed JSON return the same code; the caller tells them apart by
// m_refusedEntry.
EReturnCode Updater::updateAgainstManifest(const std::string& host, const std::string& name)
{
    std::string body;
    std::string url;
    int status = 200;
    if (!m_downloader->retrieveJson(host, name, body, url, status)) {
        Logger::LogWarning("Updater failed downloading manifest %s (response code: %d).", name.c_str(), status);
        ProblemReporter::Instance().autoUpdateFailedParsing(url, m_options.createArgumentsStringQuoted());
        return RC_UPDATER_METADATA_DOWNLOAD_FAILED;
    }
    std::string version;
    std::vector<UpdateableFilePtr> files;
    if (!parseFilesJson(body, version, files)) {
        Logger::LogWarning("Updater failed parsing metadata for manifest %s.", name.c_str());
        return RC_UPDATER_METADATA_PARSE_FAILED;
    }
    m_updateList.insert(m_updateList.end(), files.begin(), files.end());
    Logger::LogInfo("Update against manifest '%s' complete.", name.c_str());
    return RC_SUCCESS;
}

// Missing or wrongly typed values surface as Poco exceptions, and the checks here throw the same
// kind, so that every rejection ends in the one handler that logs it and returns false. The
// downloader gets its host only after the checks have passed.
bool Updater::parseEndpointsJson(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::JSON::Object::Ptr document = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
        const Poco::JSON::Object::Ptr endPoints = document->getObject("end_points");
        if (!endPoints) throw Poco::NotFoundException("end_points");
        const std::string files = endPoints->getValue<std::string>("files");
        // The host goes into URLs as it stands: anything but a host and port is refused.
        if (files.empty() || files.find_first_of("/?#@ \\") != std::string::npos) {
            // For example "host:8443" is accepted, while "host/x", "user@host" and an empty text
            // end up here.
            throw Poco::DataFormatException("files end point is not a host", files);
        }
        m_downloader->setFilesEndpoint(files);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: \"%s\" encountered while parsing config json; last succesfully parsed entry: \"%s\".",
                         e.displayText().c_str(), "");
        return false;
    }
}

// On failure `files` may already hold the entries read before the bad one, so callers must discard
// it, as both do by passing a local vector.
bool Updater::parseFilesJson(const std::string& text, std::string& version, std::vector<UpdateableFilePtr>& files)
{
    std::string lastPath;
    try {
        Poco::JSON::Parser parser;
        const Poco::JSON::Object::Ptr document = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
        version = document->getValue<std::string>("version");
        const Poco::JSON::Array::Ptr entries = document->getArray("files");
        // getArray() gives a null pointer when the key is absent or holds something other than an
        // array; an empty array is accepted and yields no files.
        if (!entries) throw Poco::NotFoundException("files");
        for (size_t i = 0; i < entries->size(); ++i) {
            const Poco::JSON::Object::Ptr entry = entries->getObject(static_cast<unsigned>(i));
            if (!entry) throw Poco::DataFormatException("files entry is not an object");
            auto file = std::make_shared<UpdateableFile>(entry->getValue<std::string>("resource"),
                                                         entry->getValue<std::string>("hash"),
                                                         entry->getValue<std::string>("path"));
            std::string problem = file->getPathProblem();
            // At least two components are needed because one alone would name the bundle folder
            // itself. With OrvaneClient.app as the bundle name, "/OrvaneClient.app" and
            // "/Other.app/x" are refused and "/OrvaneClient.app/Contents/x" is accepted. The size
            // is tested before the first component is compared.
            if (file->valid() && (file->getComponents().size() < 2 || file->getComponents()[0] != CLIENT_EXECUTABLE)) {
                problem = "is not inside " + CLIENT_EXECUTABLE;
            }
            if (!problem.empty()) {
                Logger::LogError("Refusing file list entry \"%s\": the path %s", file->getPath().c_str(), problem.c_str());
                // One refused path rejects the whole list. The flag is set here and not for
                // malformed JSON, because run() goes on after a malformed core list but must stop
                // after a refused entry.
                m_refusedEntry = true;
                return false;
            }
            lastPath = file->getPath();
            files.push_back(file);
        }
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: \"%s\" encountered while parsing files json; last succesfully parsed entry: \"%s\".",
                         e.displayText().c_str(), lastPath.c_str());
        return false;
    }
}

// Looks below both roots, since an entry's path is read and written in each. A path that does not
// exist yet counts as missing and passes, so the check also works before the download folder has
// been created.
bool Updater::checkForLinks() const
{
    for (const auto& file : m_updateList) {
        for (const std::string* root : {&m_installationPath, &m_downloadFolder}) {
            std::string where;
            if (SafeTree::Inspect(*root, file->getComponents(), where) == SafeTree::Kind::Link) {
                Logger::LogError("Refusing file list entry \"%s\": it reaches the symbolic link %s",
                                 file->getPath().c_str(), where.c_str());
                return false;
            }
        }
    }
    return true;
}

bool Updater::downloadFiles()
{
    try {
        // Creates missing parent folders as well and accepts a folder that already exists, so
        // copies left by an earlier run are kept for the check below.
        Poco::File(m_downloadFolder).createDirectories();
    } catch (const Poco::Exception& e) {
        Logger::LogError("Exception during creating download dir: %s", e.displayText().c_str());
        return false;
    }
    try {
        std::vector<UpdateableFilePtr> needed;
        // States are settled for the whole list first, which gives the progress bar its total. A
        // verified copy left by an earlier run is not fetched again, but is still moved later.
        for (const auto& file : m_updateList) {
            file->checkLocalState(m_installationPath, m_downloadFolder);
            if (file->getState() == UpdateableFile::STATE_NEEDS_DOWNLOAD) needed.push_back(file);
        }
        if (needed.empty()) return true;
        initProgressBar();
        const unsigned total = static_cast<unsigned>(needed.size());
        for (unsigned index = 0; index < total; ++index) {
            UpdateableFile& file = *needed[index];
            bool done = false;
            // Each failed pass adds at least one attempt, so a file starting at 0 gets at most
            // four tries. One whose stale copy was found by checkLocalState() starts at 1 and gets
            // at most three.
            while (file.getAttempts() <= 3) {
                if (m_downloader->downloadAndVerifyFile(file)) {
                    done = true;
                    break;
                }
                // A refused archive is not retried, and it stops the remaining files as well.
                if (m_downloader->hasRefusedArchive()) return false;
                file.addAttempt();
            }
            // One file that can't be fetched fails the whole step, so the bundle never receives
            // part of a download set. Verified copies stay in the download folder, where a later
            // run can find them.
            if (!done) {
                Logger::LogError("Failed to download file: %s", file.getPath().c_str());
                return false;
            }
            showProgressBarProgress(index + 1, total);
        }
        return true;
    } catch (const Poco::RuntimeException& e) {
        // RuntimeException derives from Poco::Exception, so its handler has to stand before the
        // general one to be reached.
        Logger::LogError("Runtime Exception during downloading files: %s (%s)", e.name(), e.message().c_str());
        return false;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Exception during downloading files: %s", e.displayText().c_str());
        return false;
    }
}

bool Updater::moveDownloadedFiles()
{
    // The pointers are borrowed from m_updateList, which must not change while the files are being
    // moved.
    std::vector<const UpdateableFile*> moving;
    for (const auto& file : m_updateList) {
        // Only checkLocalState() changes the state, so a file fetched in this run is picked up
        // here only if that method ran on it again after the download.
        if (file->getState() == UpdateableFile::STATE_DOWNLOADED) moving.push_back(file.get());
    }
    // Targets that exist are reserved with the locker. A target that does not exist yet gets no
    // placeholder (an empty file left by a process that died before the move would be a
    // half-written file in the bundle); it is reserved by checking that nothing stands in its
    // way: no file where a folder must be, no folder or link where the file goes.
    std::vector<std::string> targets;
    std::string blocked;
    for (const UpdateableFile* file : moving) {
        std::string where;
        const SafeTree::Kind kind = SafeTree::Inspect(m_installationPath, file->getComponents(), where);
        if (kind == SafeTree::Kind::File) targets.push_back(m_installationPath + file->getPath());
        // Keeps the first obstacle for the error report, while the loop goes on through the other
        // files.
        if (kind != SafeTree::Kind::File && kind != SafeTree::Kind::Missing && blocked.empty()) {
            blocked = m_installationPath + file->getPath();
        }
    }
    try {
        Logger::LogInfo("Locking files...");
        FileLocker locker;
        // A blocked target skips locking altogether. Either failure returns before the first move,
        // so the bundle is still unchanged.
        if (!blocked.empty() || !locker.performLock(targets)) {
            const std::string failed = blocked.empty() ? locker.getFailedFile() : blocked;
            Logger::LogError("Could not perform lock file: %s!", failed.c_str());
            ProblemReporter::Instance().autoUpdateFailedLocking(failed, m_options.createArgumentsStringQuoted());
            return false;
        }
        const BundleMover mover(m_installationPath, m_downloadFolder);
        for (const UpdateableFile* file : moving) {
            const std::string target = m_installationPath + file->getPath();
            // The lock is given up just before its file is replaced, while later targets stay
            // reserved. Targets that did not exist were never locked and are skipped; a failed
            // release is logged and the move is still tried.
            if (std::find(targets.begin(), targets.end(), target) != targets.end() && !locker.releaseLock(target)) {
                Logger::LogError("Could not release lock from file: %s", target.c_str());
            }
            Status status;
            // The open descriptor is handed to updateFile(), so the file is placed in the folder
            // opened here; it closes at the end of each pass.
            ScopedFd folder = mover.openTargetFolder(*file, status);
            if (!folder.valid()) {
                Logger::LogError("Could not create directory %s: %s", status.path().c_str(), status.message().c_str());
                return false;
            }
            // Stopping here leaves earlier files in place and keeps the download folder. If the
            // third of five files fails, two are already moved, and a later run can find the
            // others still downloaded.
            if (!updateFile(*file, folder.get())) return false;
            // updateFile() has already raised the count, so the first file is reported as 1 of the
            // total.
            if (m_shell) m_shell->filesMoved(m_movedFileCount, static_cast<unsigned>(moving.size()));
        }
        if (!locker.releaseLocks()) return false;
    } catch (const Poco::FileAccessDeniedException& e) {
        Logger::LogError("Access denied exception during moving files: %s, %s", e.name(), e.message().c_str());
        return false;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Exception during moving files: %s", e.displayText().c_str());
        return false;
    }
    // Remove() takes a root and components below it, so the path is split:
    // "/a/Downloads/OrvaneClient" becomes the root "/a/Downloads/" and the single component
    // "OrvaneClient". The new files are in place by now, so a failed removal is logged without
    // failing the update.
    const std::string parent = Poco::Path(m_downloadFolder).parent().toString();
    const Status removed = SafeTree::Remove(parent.empty() ? "/" : parent, {Poco::Path(m_downloadFolder).getFileName()});
    if (!removed.ok()) Logger::LogError("Exception during removing download dir: %s", removed.message().c_str());
    return true;
}

// `targetFolder` must be the open descriptor of the folder that is to hold this file, as
// openTargetFolder() returns it; it stays owned by the caller. The two joined paths serve the log
// lines only, and the count rises only after a successful move.
bool Updater::updateFile(const UpdateableFile& file, int targetFolder)
{
    const std::string source = m_downloadFolder + file.getPath();
    const std::string target = m_installationPath + file.getPath();
    Logger::LogInfo("Moving %s to %s", source.c_str(), target.c_str());
    const Status status = BundleMover(m_installationPath, m_downloadFolder).place(file, targetFolder);
    if (!status.ok()) {
        Logger::LogError("Could not move file %s to %s: %s", source.c_str(), target.c_str(), status.message().c_str());
        return false;
    }
    ++m_movedFileCount;
    return true;
}

}  // namespace OrvaneClient
