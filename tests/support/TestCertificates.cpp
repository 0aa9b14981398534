/*
 * Runs the openssl tool through the shell, each step reading files the earlier ones left in the
 * folder: root keys and certificates first, then a server key and signing request, then the server
 * certificate signed by the first root.
 */
#include "support/TestCertificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace OrvaneTest {

namespace {

void Run(const std::string& command)
{
    // The tool's output is discarded, so the exception carries the command as the clue to what
    // failed.
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("certificate generation failed: " + command);
}

void MakeCa(const std::string& dir, const std::string& name, const std::string& subject)
{
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -sha256 -subj '" + subject + "' -keyout '" + dir + "/" +
        name + ".key' -out '" + dir + "/" + name + ".pem'");
}

}  // namespace

TestCertificates GenerateTestCertificates(const std::string& dir)
{
    MakeCa(dir, "rootCA", "/CN=Orvane Test Root");
    MakeCa(dir, "otherCA", "/CN=Unrelated Test Root");
    {
        // The enclosing block closes the stream, so the extensions are on disk before openssl
        // reads them.
        std::ofstream ext(dir + "/server.ext");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            << "basicConstraints=CA:FALSE\n"
            << "keyUsage=digitalSignature,keyEncipherment\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + dir + "/server.key' -out '" + dir +
        "/server.csr'");
    // The request carries no extensions; -extfile adds the address and host name that clients
    // match.
    Run("openssl x509 -req -in '" + dir + "/server.csr' -CA '" + dir + "/rootCA.pem' -CAkey '" + dir +
        "/rootCA.key' -CAcreateserial -days 2 -sha256 -extfile '" + dir + "/server.ext' -out '" + dir +
        "/server.pem'");
    TestCertificates certificates;
    certificates.caFile = dir + "/rootCA.pem";
    certificates.serverCertFile = dir + "/server.pem";
    certificates.serverKeyFile = dir + "/server.key";
    certificates.otherCaFile = dir + "/otherCA.pem";
    return certificates;
}

}  // namespace OrvaneTest
