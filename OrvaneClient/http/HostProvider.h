// The process-wide registry of the store's endpoint hosts. Every request to the store asks it for
// the host of its service, so the configuration document fetched at start can move any endpoint
// without a new build. A key not set reads its deployment setting (which may carry ":port").
// Created on first use and never destroyed; every read and write holds one mutex for the lookup
// only, so any thread may use it.
#pragma once

#include <map>
#include <string>

#include "common/GMutex.h"

namespace OrvaneClient {
namespace Http {

class HostProvider {
public:
    static HostProvider* Instance();

    // Stores (or replaces) the host of `key`; logged in the "Endpoints" category.
    void setHost(const std::string& key, const std::string& host);

    std::string getFilesHost();
    std::string getAuthHost();
    std::string getUsersHost();
    std::string getProductsHost();
    // Host and path in one text, without scheme: by default the products host + "/gameview/dist/".
    std::string getGamecardHost();

private:
    HostProvider();
    std::string getHost(const std::string& key);

    GMutex m_mutex;
    std::map<std::string, std::string> m_hosts;
};

}  // namespace Http
}  // namespace OrvaneClient
