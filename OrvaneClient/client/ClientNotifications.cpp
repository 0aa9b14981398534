/*
 * Turns each queued result into one call on the listener, or none where no operation fits. Every
 * method works from the copy its notification took when it was built, so the task that raised the
 * event is not consulted again. The listener is used without a check and must not be null.
 */
#include "client/ClientNotifications.h"

#include "client/IClientListener.h"

namespace OrvaneClient {

void InstallProgressNotification::dispatchToClient(IClientListener* listener)
{
    listener->handleInstallProgress(m_payload.product, m_payload.statusCode, m_payload.progress, m_payload.totalBytes);
}

void InstallResultNotification::dispatchToClient(IClientListener* listener)
{
    // The default branch takes codes 2 to 8: IR_PostponedGameRunning (2) reaches the listener as a
    // failure carrying code 2. A payload whose result was never set holds IR_UpToDate and is
    // reported as a success.
    switch (m_payload.result) {
    case IR_UpToDate:
        listener->onProductInstallSuccess(m_payload.product);
        break;
    case IR_Aborted:
        listener->onProductInstallAborted(m_payload.product);
        break;
    default:
        listener->onProductInstallFailed(m_payload.product, m_payload.result);
        break;
    }
}

void ProductStateChangedNotification::dispatchToClient(IClientListener* listener)
{
    // The identifier and state are read through the pointer here, at dispatch, so an event without
    // a product has nothing to report and is dropped.
    if (!m_payload.product) return;
    listener->onProductStateChanged(m_payload.product->gid, m_payload.product->productState);
}

void SignInResultNotification::dispatchToClient(IClientListener* listener)
{
    // A record nobody filled in keeps its default code 1 and is announced as a failed sign-in.
    if (m_result.resultCode == 0)
        listener->onSignedIn(m_result);
    else if (m_result.resultCode == 1)
        listener->onSignInFailed();
}

void AuthLostNotification::dispatchToClient(IClientListener* listener)
{
    if (m_flag == 0)
        listener->onSignedOut();
    else if (m_flag == 1)
        listener->onAuthLost();
}

void CheckForManifestUpdateNotification::dispatchToClient(IClientListener* listener)
{
    listener->onManifestUpdateCheckResults(m_code, m_gameId);
}

void APIStatusNotification::dispatchToClient(IClientListener* listener) { listener->onAPIStatusChanged(m_result); }

void CoreInitializedNotification::dispatchToClient(IClientListener* listener) { listener->onCoreInitialized(m_data); }

void ShutdownResponseNotification::dispatchToClient(IClientListener* listener) { listener->onShutdownRequest(); }

}  // namespace OrvaneClient
