// How to start a StoreEmulator. Plain data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace OrvaneEmulator {

struct EmulatorOptions {
    // The store's data folder (StoreLayout); created when missing. Required.
    std::string dataDir;
    // Accounts and settings (JSON); empty means "store.json" in the data folder, which may be absent.
    std::string storeFile;
    // TLS of the HTTPS listener: PEM certificate, its private key, and the CA that signed it.
    std::string certificateFile;
    std::string privateKeyFile;
    std::string caFile;
    // 0 chooses a free port; both listeners bind 127.0.0.1 only.
    uint16_t httpsPort = 0;
    uint16_t httpPort = 0;
    // Called once per answered request with a one-line summary (secrets masked); may be empty.
    // Runs on the serving thread.
    std::function<void(const std::string&)> trace;
};

}  // namespace OrvaneEmulator
