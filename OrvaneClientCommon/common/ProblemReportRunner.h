// One problem report on its way out: posts the report text and the Base64-encoded recent log
// lines as an HTML form to the report endpoint. It owns copies of both texts; run() is called on
// the reporter's sender thread. The answer is not read; a failure is logged and forgotten.
#pragma once

#include <string>

#include <Poco/Runnable.h>

namespace OrvaneClient {

class ProblemReportRunner : public Poco::Runnable {
public:
    // `endpoint` is the full URL of the form's target; a port it names replaces port 80.
    ProblemReportRunner(std::string report, std::string logSnippet, std::string endpoint);

    void run() override;

    // The Base64 form of `text`: lines of 72 characters separated by CR LF, final group padded.
    static std::string EncodeSnippet(const std::string& text);

private:
    std::string m_report;
    std::string m_logSnippet;
    std::string m_endpoint;
};

}  // namespace OrvaneClient
