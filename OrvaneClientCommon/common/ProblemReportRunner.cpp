/*
 * Sends one problem report: run() encodes the log snippet, splits the endpoint URL into host, port
 * and target, and posts both texts as a URL-encoded form. Failures end in a logged warning, so the
 * caller learns nothing of the outcome.
 */
#include "common/ProblemReportRunner.h"

#include <exception>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {
const Poco::UInt16 kDefaultReportPort = 80;
}

ProblemReportRunner::ProblemReportRunner(std::string report, std::string logSnippet, std::string endpoint)
    : m_report(std::move(report)), m_logSnippet(std::move(logSnippet)), m_endpoint(std::move(endpoint))
{
}

std::string ProblemReportRunner::EncodeSnippet(const std::string& text)
{
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    encoder << text;
    // Closing writes out the last incomplete group: for "abcd" the stream turns "abc" into "YWJj",
    // and the single byte left over becomes "ZA==" only here.
    encoder.close();
    return encoded.str();
}

void ProblemReportRunner::run()
{
    try {
        const std::string snippet = EncodeSnippet(m_logSnippet);

        const Poco::URI uri(m_endpoint);
        const Poco::UInt16 port = uri.getSpecifiedPort() != 0 ? uri.getSpecifiedPort() : kDefaultReportPort;
        Poco::Net::HTTPClientSession session(uri.getHost(), port);
        std::string target = uri.getPathAndQuery();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);

        Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_URL);
        form.add("problem_message", m_report);
        form.add("log_snippet", snippet);
        // Sets the request's form headers, so it must come before sendRequest(), which sends them.
        form.prepareSubmit(request);

        Logger::LogInfo("Sending problem report: %s", m_report.c_str());
        std::ostream& body = session.sendRequest(request);
        form.write(body);
        body.flush();
    } catch (const Poco::Exception& e) {
        Logger::LogWarning("Error during sending problem report: %s", e.name());
    } catch (const std::exception& e) {
        // Nothing may escape the sender thread: the error handler would end the process.
        Logger::LogWarning("Error during sending problem report: %s", e.what());
    }
}

}  // namespace OrvaneClient
