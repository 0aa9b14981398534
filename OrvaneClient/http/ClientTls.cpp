#include "http/ClientTls.h"

#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>

#include "common/Logger.h"

namespace OrvaneClient {
namespace Http {

namespace {

// Verification runs on the thread doing the handshake, so the worker that failed can read why.
thread_local std::string t_certificateError;

// Rejects like POCO's rejecting handler, and remembers what was wrong with the certificate.
class RecordingRejectHandler : public Poco::Net::InvalidCertificateHandler {
public:
    RecordingRejectHandler() : Poco::Net::InvalidCertificateHandler(false) {}
    void onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args) override
    {
        args.setIgnoreError(false);
        t_certificateError = args.errorMessage() + " (certificate " + args.certificate().subjectName() + ")";
    }
};

struct State {
    std::mutex mutex;
    bool started = false;
    Poco::Net::Context::Ptr context;
};

State& Tls()
{
    // Never destroyed: contexts may be released by threads that outlive static destruction.
    static State* state = new State;
    return *state;
}

}  // namespace

Poco::Net::Context::Ptr ClientTls::MakeContext(const std::string& caFile)
{
    Poco::Net::Context::InvalidCertificateHandlerPtr rejecting(new RecordingRejectHandler);
    // Strict rather than relaxed: for a client both demand a verified chain, but only strict also
    // checks the host name when the host is a loopback address.
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caFile,
                                                           Poco::Net::Context::VERIFY_STRICT, 9, false,
                                                           "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
    context->setInvalidCertificateHandler(rejecting);
    return context;
}

Poco::Net::Context::Ptr ClientTls::Start(const std::string& caFile)
{
    State& state = Tls();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.started) return state.context;
    Poco::Net::initializeSSL();
    state.started = true;
    try {
        Poco::Net::Context::Ptr context = MakeContext(caFile);
        Poco::Net::SSLManager::instance().initializeClient(Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr(),
                                                           context->getInvalidCertificateHandler(), context);
        state.context = context;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Unable to set up TLS with the CA file %s: %s", caFile.c_str(), e.displayText().c_str());
    }
    return state.context;
}

Poco::Net::Context::Ptr ClientTls::Current()
{
    State& state = Tls();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.context;
}

bool ClientTls::IsStarted()
{
    State& state = Tls();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.started;
}

void ClientTls::Shutdown()
{
    State& state = Tls();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.started) return;
    state.context = nullptr;
    Poco::Net::SSLManager::instance().shutdown();
    Poco::Net::uninitializeSSL();
    state.started = false;
}

std::string ClientTls::TakeCertificateError()
{
    std::string error;
    error.swap(t_certificateError);
    return error;
}

}  // namespace Http
}  // namespace OrvaneClient
