// The local store: serves every store service (StoreRouter) on 127.0.0.1, over HTTPS on one port
// and plain HTTP on another, logs every request, injects faults per route and publishes products.
// Tests run it in-process; the store-emulator program wraps it. Nothing about it is known to the
// client: clientSettings() gives the ORVANE_* values that point a client at it.
//
// start/stop are called from one controlling thread; every other operation is safe from any
// thread while the emulator runs. Requests are served on the emulator's own thread pools.
#pragma once

#include "store-emulator/EmulatorOptions.h"
#include "store-emulator/FaultInjector.h"
#include "store-emulator/Publisher.h"
#include "store-emulator/RequestLog.h"
#include "store-emulator/StoreRouter.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvaneEmulator {

class StoreEmulator {
public:
    StoreEmulator();
    ~StoreEmulator();  // stops
    StoreEmulator(const StoreEmulator&) = delete;
    StoreEmulator& operator=(const StoreEmulator&) = delete;

    // Loads "store.json" from the data folder and starts both listeners. False, with the reason in
    // `error`, when the folder, the certificates or a port cannot be used; nothing is left running.
    bool start(const EmulatorOptions& options, std::string& error);
    // Closes the listeners, aborts open connections (waiting requests wake up) and waits for the
    // serving threads. Safe to call twice.
    void stop();
    // Listens again, after stop(), on the ports it had and with the store's state kept (accounts
    // and the tokens they were given, settings, publications, the admin key): a store that was
    // unreachable for a while and is back. False, with the reason in `error`, when it runs, never
    // started, or a port is taken meanwhile.
    bool restart(std::string& error);
    bool running() const;

    uint16_t httpsPort() const;
    uint16_t httpPort() const;
    std::string httpsAddress() const;  // "127.0.0.1:<https port>"
    std::string httpAddress() const;   // "127.0.0.1:<http port>"
    // Required as header "X-Emulator-Key" by the admin routes ("/_emulator/...") of the HTTP port.
    std::string adminKey() const;

    // ORVANE_<setting> -> value: every host, the report endpoints and the OAuth client.
    std::map<std::string, std::string> clientSettings() const;
    // "store-emulator ready https=127.0.0.1:<p> http=127.0.0.1:<q>"
    std::string readyLine() const;
    // JSON with the ports, addresses, admin key and client settings (the program's ready file).
    std::string readyDocument() const;

    // The request log and the faults exist from construction; the store, its accounts, settings
    // and publishing from the first successful start (they stay usable after stop).
    RequestLog& requestLog() { return m_log; }
    FaultInjector& faults() { return m_faults; }
    StoreRouter& store() { return *m_router; }
    AccountStore& accounts() { return m_router->accounts(); }

    StoreSettings settings() const { return m_router->settings(); }
    void setSettings(const StoreSettings& settings) { m_router->setSettings(settings); }
    std::vector<ProblemReport> problemReports() const { return m_router->problemReports(); }

    bool publishProduct(const std::string& descriptionFile, Publisher::PublishedProduct& result, std::string& error);
    bool publishProductJson(const std::string& descriptionJson, const std::string& sourceRoot,
                            Publisher::PublishedProduct& result, std::string& error);
    bool publishUpdate(const Publisher::UpdateDescription& update, std::string& listName, std::string& error);
    // Makes a running publication (on another thread) fail at its next chunk, and every later one
    // at once: for a process that was asked to stop.
    void cancelPublishing();

    class Impl;

private:
    Publisher::Limits publishLimits() const;
    bool startListening(const EmulatorOptions& options, bool keepStore, std::string& error);

    RequestLog m_log;
    FaultInjector m_faults;
    std::atomic<bool> m_cancelPublishing{false};
    std::unique_ptr<StoreRouter> m_router;
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<EmulatorOptions> m_lastOptions;
    std::string m_lastAdminKey;
};

}  // namespace OrvaneEmulator
