// Why a request ended without an answer. The worker that performed the attempt fills it in on the
// request that OnError receives (and that a synchronous caller gets back), so the user can be told
// "connection refused by host:port" rather than "failed". An answered request carries none: its
// kind is NONE and its text empty. Plain value; copied with the request.
#pragma once

#include <cstdint>
#include <string>

namespace OrvaneClient {
namespace Http {

class HttpFailure {
public:
    enum EKind : int32_t {
        NONE = 0,
        NAME_NOT_RESOLVED,     // the host name did not resolve
        CONNECTION_REFUSED,    // nothing listens at host:port
        TIMED_OUT,             // connect or a read took longer than the request's timeout
        TLS_VERIFICATION,      // the server's certificate was rejected
        TLS_ERROR,             // any other TLS failure (handshake, TLS not set up)
        CONNECTION_DROPPED,    // the connection ended before the whole answer arrived
        INVALID_RESPONSE,      // the answer was not HTTP, or was larger than allowed
        CANCELLED,             // the caller cancelled the request
        NOT_SIGNED_IN,         // an authenticated request before any sign-in
        SHUT_DOWN,             // the network stack was stopped
        OTHER,
    };

    HttpFailure() = default;
    HttpFailure(EKind kind, std::string text) : kind(kind), text(std::move(text)) {}

    explicit operator bool() const { return kind != NONE; }

    EKind kind = NONE;
    std::string text;  // one line for people, credentials masked; empty when kind is NONE
};

}  // namespace Http
}  // namespace OrvaneClient
