#include "HostProvider.h"

#include "Logger.h"
#include "ScopedLock.h"
#include "Settings.h"

namespace OrvaneClient {
namespace Http {

namespace {

// The deployment setting behind each key, and what is added to it.
std::string DefaultHost(const std::string& key)
{
    if (key == "files") return Settings::Get("FILES_HOST");
    if (key == "auth") return Settings::Get("AUTH_HOST");
    if (key == "users") return Settings::Get("USERS_HOST");
    if (key == "products") return Settings::Get("PRODUCTS_HOST");
    if (key == "gamecards") return Settings::Get("PRODUCTS_HOST") + "/gameview/dist/";
    return std::string();
}

}  // namespace

HostProvider* HostProvider::Instance()
{
    // Thread-safe creation; the registry lives until the process ends.
    static HostProvider* instance = new HostProvider;
    return instance;
}

HostProvider::HostProvider() { Logger::LogInfo("HostProvider created."); }

void HostProvider::setHost(const std::string& key, const std::string& host)
{
    Logger::LogChannelInfo("Endpoints", "Setting endpoint %s: %s", key.c_str(), host.c_str());
    ScopedLock lock(&m_mutex);
    m_hosts[key] = host;
}

std::string HostProvider::getHost(const std::string& key)
{
    {
        ScopedLock lock(&m_mutex);
        const auto found = m_hosts.find(key);
        if (found != m_hosts.end()) return found->second;
    }
    return DefaultHost(key);
}

std::string HostProvider::getFilesHost() { return getHost("files"); }
std::string HostProvider::getAuthHost() { return getHost("auth"); }
std::string HostProvider::getUsersHost() { return getHost("users"); }
std::string HostProvider::getProductsHost() { return getHost("products"); }
std::string HostProvider::getGamecardHost() { return getHost("gamecards"); }

}  // namespace Http
}  // namespace OrvaneClient
