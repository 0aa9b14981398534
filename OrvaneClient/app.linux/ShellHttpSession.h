// The libsoup session behind every page and resource the desktop shell fetches itself. It trusts
// the bundle's CA alone (as the engine's TLS does): no system CA, no host exempt, host names checked.
// Owned by the caller (one reference, released with g_object_unref); use it from the thread whose
// main context was current when it was made, where its callbacks then run.
#pragma once

#include <memory>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GTlsCertificate GTlsCertificate;

class ShellHttpSession {
public:
    // A session trusting only `caFile`, or null when the file cannot be read (logged). The shell
    // then loads nothing over HTTPS rather than fall back to the system's CAs.
    static SoupSession* Create(const std::string& caFile);
    // The trust database of `caFile` alone (a new reference), or null.
    static GTlsDatabase* TrustOnly(const std::string& caFile);
    // Whether `certificate` chains to a CA of `database` and is valid for `host`.
    static bool Verifies(GTlsDatabase* database, GTlsCertificate* certificate, const std::string& host);
};

// Shares one reference of a GObject.
template <typename T>
std::shared_ptr<T> ShareGObject(T* object, bool addReference);
