// One problem report received by the reporting endpoint: the two form fields as posted, the log
// snippet also Base64-decoded. Plain data.
#pragma once

#include <string>

namespace OrvaneEmulator {

struct ProblemReport {
    std::string path;            // the endpoint path it was posted to
    std::string contentType;
    std::string problemMessage;  // "problem_message"
    std::string logSnippet;      // "log_snippet" as posted (Base64)
    std::string logText;         // the snippet decoded; empty when it was not valid Base64
    bool logSnippetValid = false;
    std::string rawBody;         // the first 4 KiB of the form as posted
};

}  // namespace OrvaneEmulator
