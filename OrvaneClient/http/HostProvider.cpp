/*
 * A lookup tries the map that setHost fills and, on a miss, asks StoreServices for the key's
 * default; the named getters only pick the key. Defaults are not stored in the map, so a missing
 * key asks again on each call.
 */
#include "http/HostProvider.h"

#include "common/Logger.h"
#include "common/ScopedLock.h"
#include "common/StoreServices.h"

namespace OrvaneClient {
namespace Http {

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

// Returns a copy, so the caller's text survives a later setHost. A host set to an empty text
// counts as found and gets no default.
std::string HostProvider::getHost(const std::string& key)
{
    {
        // The inner block releases the mutex before StoreServices is called.
        ScopedLock lock(&m_mutex);
        const auto found = m_hosts.find(key);
        if (found != m_hosts.end()) return found->second;
    }
    // The store services table knows the deployment setting behind each key.
    return StoreServices::Default(key);
}

std::string HostProvider::getFilesHost() { return getHost(StoreServices::kFiles); }
std::string HostProvider::getAuthHost() { return getHost(StoreServices::kAuth); }
std::string HostProvider::getUsersHost() { return getHost(StoreServices::kUsers); }
std::string HostProvider::getProductsHost() { return getHost(StoreServices::kProducts); }
std::string HostProvider::getGamecardHost() { return getHost(StoreServices::kGamecards); }

}  // namespace Http
}  // namespace OrvaneClient
