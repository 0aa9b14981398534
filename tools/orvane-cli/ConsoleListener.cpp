/*
 * Turns the core's notifications into printed events and into state the program can poll: the
 * initialized, shutdownHeard and installResult members. The sign-in callbacks also keep the stored
 * refresh token in step, storing a new one on success and removing it when the sign-in fails, ends
 * or loses its authorization. Callbacks that set state do so before they print. Install progress
 * is the exception to printing: it goes to progressSink when one is set.
 */
#include "ConsoleListener.h"

#include <cstdio>

#include "CliOutput.h"
#include "tasks/RefreshTokenProvider.h"

using namespace OrvaneClient;

namespace OrvaneCli {

// Encodes each wchar_t as one code point, which suits platforms where wchar_t is 32 bits wide,
// such as Linux and macOS; surrogate pairs are not joined. The lead byte's high bits give the
// sequence length and each following byte carries six bits: U+00E9 becomes C3 A9, and U+20AC
// becomes E2 82 AC.
std::string Utf8FromWide(const std::wstring& wide)
{
    std::string out;
    for (wchar_t c : wide) {
        const uint32_t cp = static_cast<uint32_t>(c);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

ConsoleListener::ConsoleListener(std::string gameId, std::string path) : m_gameId(std::move(gameId)), m_path(std::move(path))
{
}

// The stored sign-in follows the engine's: a store that hands out a new refresh token with every
// sign-in would refuse the old one next time.
void ConsoleListener::onSignedIn(SignInResult result)
{
    std::string failure;
    // An empty token leaves the stored one as it is. A failed store is reported, but the sign-in
    // still counts, since this session is already signed in.
    if (!result.refreshToken.empty() && !RefreshTokenProvider::set(result.refreshToken, failure)) {
        CliOutput::Error("sign-in", "the new refresh token could not be stored: " + failure);
    }
    CliOutput::Event("signed-in", "signed in as " + result.userName,
                     {{"userName", result.userName}, {"userId", result.userId}, {"avatar", result.avatarPath}});
}

void ConsoleListener::onSignInFailed()
{
    // Removed so that the next run does not present the refused token again.
    RefreshTokenProvider::remove();
    CliOutput::Event("sign-in-failed", "sign-in failed; the stored sign-in was dropped");
}

void ConsoleListener::onSignedOut()
{
    RefreshTokenProvider::remove();
    CliOutput::Event("signed-out", "signed out");
}

void ConsoleListener::onAuthLost()
{
    RefreshTokenProvider::remove();
    CliOutput::Event("authorization-lost", "authorization lost");
}

void ConsoleListener::onProductInstallSuccess(ProductPresentationData::Ptr product)
{
    // IR_UpToDate stands for success here, replacing the initial -1 that means no installation has
    // ended.
    installResult = IR_UpToDate;
    CliOutput::Event("install-succeeded", "installed " + product->gid, {{"gameId", product->gid}});
}

void ConsoleListener::onProductInstallFailed(ProductPresentationData::Ptr product, EInstallResult result)
{
    installResult = result;
    CliOutput::Event("install-failed",
                     "installation of " + product->gid + " failed with result " + std::to_string(result),
                     {{"gameId", product->gid}, {"result", std::to_string(result)}});
}

void ConsoleListener::onProductInstallAborted(ProductPresentationData::Ptr product)
{
    installResult = IR_Aborted;
    CliOutput::Event("install-aborted", "installation of " + product->gid + " aborted", {{"gameId", product->gid}});
}

void ConsoleListener::onProductStateChanged(std::string gameId, EProductState state)
{
    CliOutput::Event("product-state", "product " + gameId + " is " + ProductStateName(state),
                     {{"gameId", gameId}, {"state", ProductStateName(state)}});
}

void ConsoleListener::handleInstallProgress(ProductPresentationData::Ptr product, EInstallStatusCode status,
                                            float progress, uint64_t totalBytes)
{
    // The sink replaces the printed report altogether, in text and JSON mode alike.
    if (progressSink) {
        progressSink(status, progress, totalBytes);
        return;
    }
    // snprintf cuts a line that exceeds the buffer instead of overrunning it, so a very long
    // identifier shortens the text but not the JSON field.
    char line[160];
    std::snprintf(line, sizeof(line), "progress %s phase %d %.1f%% of %llu bytes", product->gid.c_str(),
                  static_cast<int>(status), progress * 100.0, static_cast<unsigned long long>(totalBytes));
    char percent[32];
    // The progress value is a fraction: 0.256 is printed as 25.6.
    std::snprintf(percent, sizeof(percent), "%.1f", progress * 100.0);
    CliOutput::Progress("progress", line,
                     {{"gameId", product->gid}, {"phase", std::to_string(status)}, {"percent", percent},
                      {"totalBytes", std::to_string(totalBytes)}});
}

void ConsoleListener::onManifestUpdateCheckResults(EManifestUpdateCode code, std::string gameId)
{
    CliOutput::Event("manifest-check", "manifest check for " + gameId + ": " + std::to_string(code),
                     {{"gameId", gameId}, {"code", std::to_string(code)}});
}

void ConsoleListener::onCoreInitialized(InitializationData& data)
{
    // Only result code 2 counts as success. initializedOk is written before initialized, so code
    // that waits for initialized then reads the final verdict.
    initializedOk = data.resultCode == 2;
    initialized = true;
    const std::string user = Utf8FromWide(data.userName);
    CliOutput::Event("core-initialized",
                     "core initialized: result " + std::to_string(data.resultCode) + ", game " + data.selectedGameId +
                         ", user '" + user + "', API status " + std::to_string(data.apiStatus),
                     {{"result", std::to_string(data.resultCode)}, {"gameId", data.selectedGameId}, {"userName", user},
                      {"avatar", Utf8FromWide(data.avatarPath)}, {"apiStatus", std::to_string(data.apiStatus)}});
}

void ConsoleListener::onShutdownRequest()
{
    shutdownHeard = true;
    CliOutput::Event("shutdown", "shutdown");
}

void ConsoleListener::onAPIStatusChanged(APIStatusResult result)
{
    // Any status other than 1 is shown as offline.
    CliOutput::Event("api-status",
                     std::string("store is ") + (result.status == 1 ? "online" : "offline") + ", talk interval " +
                         std::to_string(result.talkInterval) + " s",
                     {{"status", result.status == 1 ? "online" : "offline"},
                      {"talkInterval", std::to_string(result.talkInterval)}});
}

}  // namespace OrvaneCli
