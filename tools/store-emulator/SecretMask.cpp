/*
 * Replaces credential values in request text with kMask and copies the rest through. Body chooses
 * by content type between Query, which splits pairs at "&", and Json, which scans for quoted names
 * without building a document. Both ask IsSecretName, while Header goes by header names of its
 * own.
 */
#include "store-emulator/SecretMask.h"

#include <Poco/String.h>

namespace OrvaneEmulator {

const char* const SecretMask::kMask = "****";

namespace {

const char* const kSecretNames[] = {"client_secret", "password", "refresh_token", "access_token", "code",
                                    "steam_ticket",  "ticket",   "sig",           "token",        "id_token"};

}  // namespace

bool SecretMask::IsSecretName(const std::string& name)
{
    for (const char* secret : kSecretNames) {
        if (Poco::icompare(name, secret) == 0) return true;
    }
    return false;
}

std::string SecretMask::Query(const std::string& query)
{
    std::string masked;
    size_t begin = 0;
    // The "<=" gives the empty piece after a trailing "&" its own pass, so "a=1&" comes out
    // unchanged; an empty query takes one pass and yields "".
    while (begin <= query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(begin, end - begin);
        const size_t equals = pair.find('=');
        if (begin > 0) masked += '&';
        // Only the first "=" splits the pair, so "sig=a=b" becomes "sig=****".
        if (equals != std::string::npos && IsSecretName(pair.substr(0, equals))) {
            masked += pair.substr(0, equals + 1) + kMask;
        } else {
            masked += pair;
        }
        begin = end + 1;
    }
    return masked;
}

std::string SecretMask::Header(const std::string& name, const std::string& value)
{
    if (Poco::icompare(name, "X-Emulator-Key") == 0 || Poco::icompare(name, "Cookie") == 0 ||
        Poco::icompare(name, "Set-Cookie") == 0) {
        return kMask;
    }
    if (Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Proxy-Authorization") == 0) {
        const std::string trimmed = Poco::trim(value);
        const size_t blank = trimmed.find(' ');
        // "Bearer abc" becomes "Bearer ****"; a value without a blank has no scheme to keep and is
        // hidden whole.
        return blank == std::string::npos ? std::string(kMask) : trimmed.substr(0, blank) + " " + kMask;
    }
    return value;
}

std::string SecretMask::Json(const std::string& text)
{
    // Every "name": "value" whose name is a credential gets its string value replaced.
    std::string masked;
    // Everything before position has already been written to masked; each pass copies from there
    // and moves it past a closing quote.
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find('"', position);
        if (open == std::string::npos) break;
        // A backslash skips two characters so that an escaped quote does not end the string. That
        // step can pass the end of the text, hence the ">=" test below.
        size_t close = open + 1;
        while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
        if (close >= text.size()) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        size_t colon = close + 1;
        while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t' || text[colon] == '\n' || text[colon] == '\r')) ++colon;
        if (colon < text.size() && text[colon] == ':' && IsSecretName(name)) {
            // The search for the opening quote stops at "," or "}", so a number or null is not
            // mistaken for the string of the next member.
            size_t valueOpen = colon + 1;
            while (valueOpen < text.size() && text[valueOpen] != '"' && text[valueOpen] != ',' && text[valueOpen] != '}') ++valueOpen;
            if (valueOpen < text.size() && text[valueOpen] == '"') {
                size_t valueClose = valueOpen + 1;
                while (valueClose < text.size() && text[valueClose] != '"') valueClose += text[valueClose] == '\\' ? 2 : 1;
                // Copies up to and including the value's opening quote, then the mask and a
                // closing quote: {"code": "x"} becomes {"code": "****"}.
                masked += text.substr(position, valueOpen + 1 - position) + kMask + "\"";
                // An unterminated value counts as running to the end of the text, where valueClose
                // may lie past the end.
                position = std::min(valueClose + 1, text.size());
                continue;
            }
        }
        // A string that is no credential name is copied through its closing quote. Values pass
        // here as well, since no colon follows them.
        masked += text.substr(position, close + 1 - position);
        position = close + 1;
    }
    if (position < text.size()) masked += text.substr(position);
    return masked;
}

std::string SecretMask::Body(const std::string& contentType, const std::string& body)
{
    // Lower-casing and searching for a part lets "Application/JSON; charset=utf-8" match too.
    const std::string type = Poco::toLower(contentType);
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) return Query(body);
    if (type.find("json") != std::string::npos) return Json(body);
    if (type.find("multipart/") != std::string::npos) return body;
    // Unknown or missing type: mask both ways; neither changes text without credential pairs.
    return Json(Query(body));
}

}  // namespace OrvaneEmulator
