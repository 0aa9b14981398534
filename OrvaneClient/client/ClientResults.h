// The result records and codes the core hands to its listener.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneClient {

// Filled by the sign-in tasks. Result code 0 success, 1 failure.
struct SignInResult {
    int resultCode = 1;
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType;
    std::string userId;  // decimal
    std::string userName;
    std::string avatarPath;
    uint64_t expiresIn = 0;
};

// Filled by the status check. Status 1 online, 2 offline.
struct APIStatusResult {
    int status = 2;
    std::string gamecardHost;  // empty when the configuration gave no end points
    uint64_t talkInterval = 0;  // seconds
};

// Handed to the listener when the start-up batch ends. Result 2 ready, 0 failed.
struct InitializationData {
    int resultCode = 0;
    std::string selectedGameId;
    std::wstring userName;
    std::wstring avatarPath;
    int apiStatus = 0;
};

enum EManifestUpdateCode : int32_t {
    MUC_UpToDate = 0,
    MUC_NeedsUpdating = 1,
    MUC_CheckFailed = 2,
};

enum EInstallResult : int32_t {
    IR_UpToDate = 0,
    IR_Aborted = 1,
    IR_PostponedGameRunning = 2,
    IR_DiskAccessProblem = 3,
    IR_OutOfDiskSpace = 4,
    IR_ConnectionProblem = 5,
    IR_NotAuthorized = 6,
    IR_ServerProblem = 7,
    IR_GameNotKnown = 8,
};

// The phase reported with every progress notification of an installation.
enum EInstallStatusCode : int32_t {
    ISC_None = 0,
    ISC_Initializing = 1,
    ISC_PreparingSynchronizer = 2,
    ISC_ScanningInstalledFiles = 3,
    ISC_AllocatingDiskSpace = 4,
    ISC_CheckingDownloadedFiles = 5,
    ISC_Downloading = 6,
    ISC_UpdatingGameFiles = 7,
    ISC_UpdatingGameFilesUnused = 8,
    ISC_InstallingSupportComponents = 9,
    ISC_Finished = 10,
};

}  // namespace OrvaneClient
