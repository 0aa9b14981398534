// Hides the credentials a client sent before a request is shown outside the process (the trace
// line, the admin request log): values of credential query and form pairs, credential members of
// JSON bodies and credential headers. The shape of the text stays, so a masked query still reads
// as a query. The in-process log keeps what was sent, for tests to assert on. Stateless.
#pragma once

#include <string>

namespace OrvaneEmulator {

class SecretMask {
public:
    static const char* const kMask;  // "****"

    // "a=1&password=x" -> "a=1&password=****"; also form bodies (application/x-www-form-urlencoded).
    static std::string Query(const std::string& query);
    // Authorization-like headers keep their scheme word only; the admin key is hidden whole.
    static std::string Header(const std::string& name, const std::string& value);
    // String values of credential members of a JSON text (works on broken JSON too).
    static std::string Json(const std::string& text);
    // A request body by its content type: form pairs, JSON members, else unchanged.
    static std::string Body(const std::string& contentType, const std::string& body);
    // Whether a query, form or JSON member of that name holds a credential.
    static bool IsSecretName(const std::string& name);
};

}  // namespace OrvaneEmulator
