// Certificates made at test time: a private CA, a server certificate for 127.0.0.1 and localhost
// signed by it, and an unrelated CA that must be refused. Nothing is shipped or reused across runs.
#pragma once

#include <string>

namespace OrvaneTest {

struct TestCertificates {
    std::string caFile;          // PEM of the private CA ("rootCA.pem" of a test bundle)
    std::string serverCertFile;  // PEM server certificate, SAN IP:127.0.0.1, DNS:localhost
    std::string serverKeyFile;   // PEM private key of the server certificate
    std::string otherCaFile;     // PEM of a CA that signed nothing the servers use
};

// Writes the files into `dir` (which must exist) with the openssl tool. Throws std::runtime_error
// when generation fails: a test cannot go on without them.
TestCertificates GenerateTestCertificates(const std::string& dir);

}  // namespace OrvaneTest
