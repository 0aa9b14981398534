// The TLS setup of the client: a client context that trusts one CA bundle alone, rejects every
// certificate that fails verification and checks host names (loopback hosts included), installed
// once on POCO's process-wide SSL manager. Start() sets it up (later calls return the same
// context until Shutdown()); HttpManager::Start() calls it before any client exists and
// HttpManager::Shutdown() tears it down after the last worker has stopped. Contexts already handed
// out stay usable after Shutdown(): they are reference-counted. Safe from any thread.
#pragma once

#include <string>

#include <Poco/Net/Context.h>

namespace OrvaneClient {
namespace Http {

class ClientTls {
public:
    // The process-wide context for `caFile`, set up on the first call after start or Shutdown().
    // Null when the CA file cannot be loaded; the failure is logged once, and HTTPS then fails.
    static Poco::Net::Context::Ptr Start(const std::string& caFile);
    // The context Start() set up, or null.
    static Poco::Net::Context::Ptr Current();
    static bool IsStarted();
    // Releases the SSL manager's client side and the library; the next Start() sets up afresh.
    static void Shutdown();

    // A context of the same kind that only its holder uses (the SSL manager is not touched).
    // Throws Poco::Exception when the CA file cannot be loaded.
    static Poco::Net::Context::Ptr MakeContext(const std::string& caFile);

    // The verification error the last rejected certificate reported on this thread, then forgets
    // it: "unable to get local issuer certificate (certificate /CN=...)". Empty when none.
    static std::string TakeCertificateError();
};

}  // namespace Http
}  // namespace OrvaneClient
