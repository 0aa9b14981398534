/*
 * Builds the libsoup session and the certificate check that rest on a single CA file. Create turns
 * the file into a database through TrustOnly and hands it to the session, while Verifies tests one
 * certificate against such a database.
 */
#include "app.linux/ShellHttpSession.h"

#include "common/Logger.h"

#include <libsoup/soup.h>

SoupSession* ShellHttpSession::Create(const std::string& caFile)
{
    GTlsDatabase* database = TrustOnly(caFile);
    if (!database) return nullptr;
    SoupSession* session = soup_session_new_with_options("tls-database", database, "timeout", 60u, "idle-timeout",
                                                         60u, nullptr);
    // The session holds its own reference to the database, so the one from TrustOnly is given up
    // here.
    g_object_unref(database);
    return session;
}

GTlsDatabase* ShellHttpSession::TrustOnly(const std::string& caFile)
{
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(caFile.c_str(), &error);
    if (!database) {
        OrvaneClient::Logger::LogError("Unable to read the CA file %s: %s", caFile.c_str(),
                                       error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return nullptr;
    }
    return database;
}

bool ShellHttpSession::Verifies(GTlsDatabase* database, GTlsCertificate* certificate, const std::string& host)
{
    if (!database || !certificate || host.empty()) return false;
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    GError* error = nullptr;
    // Passing the identity makes the check compare the certificate's names with `host` as well as
    // follow its chain.
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    if (error) {
        g_error_free(error);
        return false;
    }
    return flags == 0;
}

// With `addReference` the caller keeps its own reference; without it the shared pointer takes over
// the caller's.
template <typename T>
std::shared_ptr<T> ShareGObject(T* object, bool addReference)
{
    if (!object) return std::shared_ptr<T>();
    if (addReference) g_object_ref(object);
    return std::shared_ptr<T>(object, [](T* held) { g_object_unref(held); });
}

// The template's body is visible only in this source file, so each type used elsewhere needs an
// instantiation here.
template std::shared_ptr<GTlsCertificate> ShareGObject<GTlsCertificate>(GTlsCertificate*, bool);
template std::shared_ptr<SoupSession> ShareGObject<SoupSession>(SoupSession*, bool);
