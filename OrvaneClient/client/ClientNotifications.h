// The notifications the core queues for its listener, each with its dispatch rule. A payload whose
// result code or flag has no listener operation is dropped at dispatch.
#pragma once

#include <string>

#include "client/ClientEvents.h"
#include "client/ClientNotification.h"
#include "client/ClientResults.h"

namespace OrvaneClient {

class InstallProgressNotification : public ClientNotification {
public:
    explicit InstallProgressNotification(const ProductInstallProgressStruct& payload) : m_payload(payload) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    ProductInstallProgressStruct m_payload;
};

// Result 0: success; 1: aborted; any other: failed with that result.
class InstallResultNotification : public ClientNotification {
public:
    explicit InstallResultNotification(const ProductInstallResultStruct& payload) : m_payload(payload) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    ProductInstallResultStruct m_payload;
};

class ProductStateChangedNotification : public ClientNotification {
public:
    explicit ProductStateChangedNotification(const ProductStateChangedStruct& payload) : m_payload(payload) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    ProductStateChangedStruct m_payload;
};

// Result 0: signed in; 1: sign-in failed; any other: nothing.
class SignInResultNotification : public ClientNotification {
public:
    explicit SignInResultNotification(const SignInResult& result) : m_result(result) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    SignInResult m_result;
};

// Flag 0: signed out; 1: authorization lost; any other: nothing.
class AuthLostNotification : public ClientNotification {
public:
    explicit AuthLostNotification(int flag) : m_flag(flag) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    int m_flag;
};

class CheckForManifestUpdateNotification : public ClientNotification {
public:
    CheckForManifestUpdateNotification(EManifestUpdateCode code, const std::string& gameId)
        : m_code(code), m_gameId(gameId)
    {
    }
    void dispatchToClient(IClientListener* listener) override;

private:
    EManifestUpdateCode m_code;
    std::string m_gameId;
};

class APIStatusNotification : public ClientNotification {
public:
    explicit APIStatusNotification(const APIStatusResult& result) : m_result(result) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    APIStatusResult m_result;
};

class CoreInitializedNotification : public ClientNotification {
public:
    explicit CoreInitializedNotification(const InitializationData& data) : m_data(data) {}
    void dispatchToClient(IClientListener* listener) override;

private:
    InitializationData m_data;
};

class ShutdownResponseNotification : public ClientNotification {
public:
    void dispatchToClient(IClientListener* listener) override;
};

}  // namespace OrvaneClient
