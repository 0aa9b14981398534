// The self-update engine. From the client's command line it fetches the update channel's
// configuration document (falling back to the default channel when the channel's is missing),
// learns the download host, reads the core and client file lists, finds the files whose
// installed copy differs by MD5, downloads and verifies each one's archive, reserves the targets
// with a FileLocker and moves the new files into the client bundle, the old ones to the Trash.
// run() returns the EReturnCode of the outcome (0, or -18 to -21) after the fixed log lines and
// problem reports.
//
// The file lists are outside input: an entry whose path is not a plain relative path below the
// client bundle "OrvaneClient.app", that reaches a symbolic link on disk, or whose archive holds
// a member that would unpack outside the download folder, is refused with an error line and
// the run ends with -19. Nothing is written outside the bundle and the download folder.
//
// One Updater per process, created and run once on the shell's "Updater Thread"; the shell
// hooks are called on that thread. Downloads honour getDownloadSpeedLimit().
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/CmdlineOptions.h"
#include "common/EReturnCode.h"
#include "common/UserPreferences.h"
#include "updater/UpdateableFile.h"

namespace OrvaneClient {

class Downloader;
class IUpdaterShell;

class Updater : public UserPreferences {
public:
    // Where the documents come from: the configuration host serves the configuration document
    // and the client file list, the core host the core file list.
    struct Hosts {
        std::string configuration;  // empty: API_STATUS_ENDPOINT_HOST
        std::string core;           // empty: API_STATUS_ENDPOINT_HOST_PRODUCTION
    };

    // `shell` may be null; it must outlive run().
    explicit Updater(const CmdlineOptions& options, IUpdaterShell* shell = nullptr, Hosts hosts = Hosts());
    ~Updater() override;

    EReturnCode run();

    // The update's download folder: the downloads folder + "/OrvaneClient".
    const std::string& getDownloadsPath() const override { return m_downloadFolder; }
    // Entry paths whose verified copy waits in the download folder (after run()).
    std::set<std::string> getVerifiedDownloads() const;

    void presentErrorWithMessage(const std::string& message);
    void initProgressBar();
    void showProgressBarProgress(unsigned done, unsigned total);
    void hideProgressBar();

    // The CA file of the updater's own bundle.
    static std::string CaFile();

protected:
    bool parseEndpointsJson(const std::string& text);
    bool parseFilesJson(const std::string& text, std::string& version, std::vector<UpdateableFilePtr>& files);
    EReturnCode updateAgainstManifest(const std::string& host, const std::string& name);
    bool downloadFiles();
    bool moveDownloadedFiles();
    bool updateFile(const UpdateableFile& file, int targetFolder);

private:
    // Refuses entries that reach a link in the bundle or the download folder; false when one did.
    bool checkForLinks() const;

    std::string m_installationPath;
    std::string m_downloadFolder;
    std::unique_ptr<Downloader> m_downloader;
    std::vector<UpdateableFilePtr> m_updateList;
    unsigned m_movedFileCount = 0;
    CmdlineOptions m_options;
    std::string m_channelSuffix;
    bool m_fallbackMode = false;
    bool m_forceUpdate = false;
    IUpdaterShell* m_shell = nullptr;
    Hosts m_hosts;
    // Set when a list entry was refused as unsafe.
    bool m_refusedEntry = false;
};

}  // namespace OrvaneClient
