// One request as the store services see it: already read off the wire, independent of the HTTP
// server that received it. Plain data; copied freely.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace OrvaneEmulator {

enum class Listener { Https, Http };

struct ServiceRequest {
    Listener listener = Listener::Https;
    std::string method;
    // Percent-decoded path with runs of "/" collapsed; always begins with "/".
    std::string path;
    // The query exactly as sent, without the "?".
    std::string rawQuery;
    // Decoded query pairs in the order sent.
    std::vector<std::pair<std::string, std::string>> parameters;
    // Headers in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (compared ignoring case), or "".
    std::string header(const std::string& name) const;
    // The first query parameter of that name (exact), or "".
    std::string parameter(const std::string& name) const;
    bool hasParameter(const std::string& name) const;
    // The token of an "Authorization: Bearer <token>" header, or "".
    std::string bearerToken() const;
};

}  // namespace OrvaneEmulator
