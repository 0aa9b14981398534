// The control routes of a running emulator, on its plain-HTTP port (127.0.0.1 only) under
// "/_emulator/", for tests that run the program rather than the library. Every route needs the
// header "X-Emulator-Key" with the emulator's admin key (written to the ready file only).
//
//   GET    /_emulator/requests            the request log (JSON array; credentials masked, bodies
//                                         cut to their first 4 KiB, "bodySize" the size sent)
//   DELETE /_emulator/requests            empties it
//   GET    /_emulator/faults              armed faults
//   POST   /_emulator/faults              arms one: {"kind", "route", "method", "times", "status",
//                                         "delayMs", "byteOffset", "bytesMissing"} -> {"id"}
//   DELETE /_emulator/faults[/<id>]       disarms all, or one
//   GET    /_emulator/reports             problem reports received
//   POST   /_emulator/settings            changes settings: {"status", "talkInterval", ...};
//                                         negative lifetimes are refused (400)
//   POST   /_emulator/accounts            adds an account: {"userId", "username", "password", ...}
//   POST   /_emulator/publish             {"description": "<file>"} -> {"gameId", "timestamp"}
//   POST   /_emulator/expire-tokens       makes every access token invalid
#pragma once

#include "store-emulator/ServiceRequest.h"
#include "store-emulator/ServiceResponse.h"

namespace OrvaneEmulator {

class StoreEmulator;

class AdminService {
public:
    explicit AdminService(StoreEmulator& emulator) : m_emulator(emulator) {}
    ServiceResponse handle(const ServiceRequest& request);

private:
    StoreEmulator& m_emulator;
};

}  // namespace OrvaneEmulator
