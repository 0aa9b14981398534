// The store services themselves: turns one ServiceRequest into a ServiceResponse for the
// configuration host, the authentication host (token endpoint and login page), the users and
// products hosts, the files CDN, the game card host, the reporting endpoint and the updater's
// download host. Reads published content from the data folder on every request, so publications
// show up at once. Safe from any thread.
//
// Routes (all GET unless noted):
//   HTTPS  /orvane-client-config[-<channel>].json      configuration document
//   HTTPS  /orvane-(client|core)-files-<os>[-<channel>].json  updater file lists
//   HTTPS  /token (GET or POST)                        password, refresh, ticket and code grants
//   HTTPS  /auth (GET form, POST credentials)          login page, ends in a 302 to the client
//   HTTPS  /users/<id>                                 bearer
//   HTTPS  /licences?gameId=<id>                       bearer: 200 owned, 403 not owned, 404 unknown
//   HTTPS  /games/user/<id>                            bearer: owned games
//   HTTPS  /games/<id>/os/<os>/rootManifests           bearer: link document
//   HTTPS  /games/<id>/os/<os>/manifests/<name>        bearer: link document
//   HTTPS  /games/<id>/os/<os>/depots/<ts>/<key>       bearer: secure link, 403 when not owned
//   HTTPS  /redists/packages/manifests/files/<name>    bearer: link document
//   HTTPS  /redists/packages/<redist>/files/<key>      bearer: secure link
//   HTTPS  /cdn/manifests/<id>/<name>, /cdn/redist-manifests/<name>      manifests
//   HTTPS  /cdn/depots/<id>/<key>?..., /cdn/redists/<redist>/<key>?...  signed, byte ranges
//   both   /gameview/dist/<id>/<file>                  game card pages
//   HTTP   POST /problem.php, POST /report.php          report sink
//   HTTP   /updates/...                                 updater zip archives
#pragma once

#include "store-emulator/AccountStore.h"
#include "store-emulator/ProblemReport.h"
#include "store-emulator/SecureLinkSigner.h"
#include "store-emulator/ServiceRequest.h"
#include "store-emulator/ServiceResponse.h"
#include "store-emulator/StoreLayout.h"
#include "store-emulator/StoreSettings.h"

#include <mutex>
#include <string>
#include <vector>

namespace OrvaneEmulator {

class StoreRouter {
public:
    // The redirect URI the login page accepts: the client's own scheme and host.
    static const char* const kLoginRedirectUri;

    explicit StoreRouter(StoreLayout layout);

    // "127.0.0.1:<port>" of the two listeners, used in links and the configuration document.
    void setAddresses(const std::string& httpsAddress, const std::string& httpAddress);
    StoreSettings settings() const;
    void setSettings(const StoreSettings& settings);
    // Reads accounts and settings from `file` (empty: the data folder's "store.json", which may
    // be absent; nothing changes then).
    bool loadStoreFile(const std::string& file, std::string& error);

    AccountStore& accounts() { return m_accounts; }
    const StoreLayout& layout() const { return m_layout; }

    // The reports received, oldest first; at most kMaxReports of them and about kMaxReportBytes
    // (the oldest are dropped), each with only the start of its raw body.
    static constexpr size_t kMaxReports = 500;
    static constexpr size_t kMaxReportBytes = 16 * 1024 * 1024;
    std::vector<ProblemReport> problemReports() const;
    void clearProblemReports();

    ServiceResponse handle(const ServiceRequest& request);

    // The "end_points" members of the configuration document.
    std::vector<std::pair<std::string, std::string>> endPoints() const;

private:
    // StoreRouter.cpp: configuration, updater, game cards, reports.
    ServiceResponse configurationDocument(const std::string& channel);
    ServiceResponse updaterList(const std::string& name, const std::string& channel);
    ServiceResponse updaterArchive(const std::string& path);
    ServiceResponse gamecardPage(const std::string& path);
    ServiceResponse problemReport(const ServiceRequest& request);
    void keepReport(ProblemReport report);
    bool channelKnown(const std::string& channel) const;

    // StoreRouterAuth.cpp: token endpoint, login page, users.
    ServiceResponse tokenEndpoint(const ServiceRequest& request);
    ServiceResponse loginPage(const ServiceRequest& request);
    ServiceResponse userDetails(const ServiceRequest& request, const std::string& userId);
    std::string clientId() const;
    std::string clientSecret() const;
    // The user of the request's bearer token; `refusal` is set when there is none.
    bool authenticate(const ServiceRequest& request, std::string& userId, ServiceResponse& refusal) const;

    // StoreRouterProducts.cpp: licences, manifests, links, CDN.
    ServiceResponse licence(const ServiceRequest& request);
    ServiceResponse userProducts(const ServiceRequest& request, const std::string& userId);
    ServiceResponse productRoute(const ServiceRequest& request, const std::vector<std::string>& parts);
    ServiceResponse redistRoute(const ServiceRequest& request, const std::vector<std::string>& parts);
    ServiceResponse cdnRoute(const ServiceRequest& request, const std::vector<std::string>& parts);
    ServiceResponse linkDocument(const std::string& cdnPath) const;
    ServiceResponse secureLinkDocument(const std::string& cdnPath) const;
    bool gameKnown(const std::string& gameId) const;

    StoreLayout m_layout;
    AccountStore m_accounts;
    SecureLinkSigner m_signer;

    mutable std::mutex m_mutex;
    StoreSettings m_settings;
    std::string m_httpsAddress;
    std::string m_httpAddress;
    std::vector<ProblemReport> m_reports;
};

}  // namespace OrvaneEmulator
