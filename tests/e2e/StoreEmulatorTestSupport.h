// Shared pieces of the store emulator tests: a plain POCO HTTP(S) client that trusts only the test
// CA, and small JSON and file helpers; the emulator's start-up is in support/StoreEmulatorFixture.h.
// Header-only; used by StoreEmulatorTest and StoreEmulatorProcessTest.
#pragma once

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/StoreEmulatorFixture.h"
#include "support/TestBytes.h"
#include "support/TestCertificates.h"

namespace OrvaneTest {

struct Reply {
    int status = 0;                             // 0 when no answer arrived
    std::string error;                          // what went wrong when status is 0
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const
    {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A client for 127.0.0.1 that verifies the server against `caFile` only.
class TestClient {
public:
    explicit TestClient(const std::string& caFile)
        : m_context(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caFile,
                                           Poco::Net::Context::VERIFY_RELAXED, 9, false))
    {
    }

    Reply fetch(const std::string& url, const std::string& method = "GET",
                const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
                const std::string& contentType = "") const
    {
        Reply reply;
        try {
            const Poco::URI uri(url);
            std::unique_ptr<Poco::Net::HTTPClientSession> session;
            if (uri.getScheme() == "https") {
                session.reset(new Poco::Net::HTTPSClientSession(uri.getHost(), uri.getPort(), m_context));
            } else {
                session.reset(new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
            }
            session->setTimeout(Poco::Timespan(20, 0));
            Poco::Net::HTTPRequest request(method, uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
            for (const auto& header : headers) request.add(header.first, header.second);
            if (!body.empty() || method == "POST") {
                request.setContentLength(static_cast<std::streamsize>(body.size()));
                if (!contentType.empty()) request.setContentType(contentType);
            }
            std::ostream& out = session->sendRequest(request);
            out << body;
            Poco::Net::HTTPResponse response;
            std::istream& in = session->receiveResponse(response);
            Poco::StreamCopier::copyToString(in, reply.body);
            reply.status = response.getStatus();
            for (const auto& header : response) reply.headers[Poco::toLower(header.first)] = header.second;
            // A body shorter than announced counts as a failed transfer, as a client sees it.
            if (response.hasContentLength() && static_cast<Poco::Int64>(reply.body.size()) != response.getContentLength64()) {
                reply.error = "short body: " + std::to_string(reply.body.size()) + " of " +
                              std::to_string(response.getContentLength64());
                reply.status = 0;
            }
        } catch (const Poco::Exception& e) {
            reply.status = 0;
            reply.error = e.displayText();
        }
        return reply;
    }

private:
    Poco::Net::Context::Ptr m_context;
};

inline Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

}  // namespace OrvaneTest
