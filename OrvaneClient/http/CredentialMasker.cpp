/*
 * Replaces credential values in text with a fixed mask and leaves the rest as it was. Header
 * values are dispatched by header name: authorization headers keep their scheme, cookies are
 * masked whole, and others go through the query scan. The query and JSON scans each copy the input
 * left to right in one pass and share one list of credential names, so a name added there affects
 * both.
 */
#include "http/CredentialMasker.h"

#include <cctype>
#include <vector>

#include <Poco/String.h>

namespace OrvaneClient {
namespace Http {

const char* const CredentialMasker::kMask = "********";

namespace {

const std::vector<std::string>& CredentialNames()
{
    static const std::vector<std::string> names = {
        "client_secret", "password", "refresh_token", "access_token", "id_token", "code", "steam_ticket", "token",
    };
    return names;
}

// Compares the whole name, ignoring case: "Token" matches, "token_type" does not.
bool IsCredentialName(const std::string& name)
{
    for (const auto& candidate : CredentialNames()) {
        if (Poco::icompare(name, candidate) == 0) return true;
    }
    return false;
}

// A name counts only at the start of the text or after a separator, so "mytoken=1" is not taken
// for "token".
bool StartsPair(const std::string& text, size_t position)
{
    if (position == 0) return true;
    const char before = text[position - 1];
    // The cast matters: isspace is undefined for negative char values, which non-ASCII bytes can
    // be.
    return before == '?' || before == '&' || before == ';' || std::isspace(static_cast<unsigned char>(before));
}

bool EndsValue(char c) { return c == '&' || c == '#' || c == ';' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

std::string CredentialMasker::MaskQuery(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (StartsPair(text, i)) {
            // A pair name runs to "="; anything that ends a value first means this is no pair.
            size_t equals = i;
            // Stopping at "?" lets a full URL work: in "/cb?code=abc&x=1" the first scan ends
            // there, and "code" is then tried as its own pair, giving "/cb?code=********&x=1".
            while (equals < text.size() && text[equals] != '=' && !EndsValue(text[equals]) && text[equals] != '?') {
                ++equals;
            }
            if (equals < text.size() && text[equals] == '=' && IsCredentialName(text.substr(i, equals - i))) {
                size_t end = equals + 1;
                while (end < text.size() && !EndsValue(text[end])) ++end;
                result.append(text, i, equals + 1 - i);
                result += kMask;
                // Resumes on the separator itself, which is copied next and lets the following
                // pair be recognised.
                i = end;
                continue;
            }
        }
        result += text[i];
        ++i;
    }
    return result;
}

std::string CredentialMasker::MaskAuthorization(const std::string& value)
{
    const size_t space = value.find(' ');
    // Without a scheme the whole value may be the credential, so nothing of it is kept.
    if (space == std::string::npos) return kMask;
    return value.substr(0, space + 1) + kMask;
}

std::string CredentialMasker::MaskHeader(const std::string& name, const std::string& value)
{
    if (Poco::icompare(name, "Authorization") == 0 || Poco::icompare(name, "Proxy-Authorization") == 0) {
        return MaskAuthorization(value);
    }
    if (Poco::icompare(name, "Cookie") == 0 || Poco::icompare(name, "Set-Cookie") == 0) return kMask;
    return MaskQuery(value);
}

std::string CredentialMasker::MaskJson(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            result += text[i++];
            continue;
        }
        // A string: find its end, honouring escapes.
        size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += (text[end] == '\\') ? 2 : 1;
        // Skipping an escape can carry the index one past the size, hence ">=".
        if (end >= text.size()) {
            result.append(text, i, std::string::npos);
            break;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        result.append(text, i, end + 1 - i);
        i = end + 1;
        if (!IsCredentialName(name)) continue;

        // A member name is followed by ":" and its value; mask the value when it is a string.
        size_t colon = i;
        while (colon < text.size() && std::isspace(static_cast<unsigned char>(text[colon]))) ++colon;
        if (colon >= text.size() || text[colon] != ':') continue;
        size_t value = colon + 1;
        while (value < text.size() && std::isspace(static_cast<unsigned char>(text[value]))) ++value;
        if (value >= text.size() || text[value] != '"') continue;
        size_t valueEnd = value + 1;
        while (valueEnd < text.size() && text[valueEnd] != '"') valueEnd += (text[valueEnd] == '\\') ? 2 : 1;
        result.append(text, i, value + 1 - i);
        result += kMask;
        result += '"';
        // A value cut off before its closing quote is still masked, and the scan ends there.
        i = valueEnd < text.size() ? valueEnd + 1 : text.size();
    }
    return result;
}

}  // namespace Http
}  // namespace OrvaneClient
