// Hides secrets in texts that are about to be logged: query values of credential pairs (also a
// query carried inside a request path or an error text), credential headers and the string values
// of credential members of a JSON body. The shape of the text stays, so a masked URL still reads
// as a URL. Stateless and safe from any thread.
#pragma once

#include <string>

namespace OrvaneClient {
namespace Http {

class CredentialMasker {
public:
    static const char* const kMask;

    // Replaces the value of every "name=value" pair whose name is a credential ("client_secret",
    // "password", "refresh_token", "access_token", "code", "steam_ticket", ...) wherever the pair
    // starts the text or follows "?", "&", ";" or white space.
    static std::string MaskQuery(const std::string& text);
    // The value to log for a header: masked whole for "Authorization", "Proxy-Authorization",
    // "Cookie" and "Set-Cookie", else with its query pairs masked.
    static std::string MaskHeader(const std::string& name, const std::string& value);
    // The string values of credential members ("access_token", "refresh_token", "client_secret",
    // "password", "code", ...) replaced by the mask. Works on broken JSON too.
    static std::string MaskJson(const std::string& text);
    // "Bearer <token>" and the like: the scheme word stays, the rest is masked.
    static std::string MaskAuthorization(const std::string& value);
};

}  // namespace Http
}  // namespace OrvaneClient
