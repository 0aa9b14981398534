#include "app.linux/OrvaneServiceInterface.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Random.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>

#include "common/Logger.h"
#include "common/ProtobufReader.h"
#include "common/ProtobufWriter.h"

using OrvaneClient::Logger;
using OrvaneClient::ProtobufReader;
using OrvaneClient::ProtobufWriter;

namespace {

const char* const kServiceAddress = "127.0.0.1";

// A fresh generator seeded from the system for every draw, so numbers never repeat a pattern
// across connections or processes.
unsigned int NextSequenceNumber()
{
    Poco::Random random(256);
    random.seed();
    return random.next();
}

enum class MarkerCreation { Created, AlreadyThere, Failed };

MarkerCreation CreateMarker(const std::string& path)
{
    // O_EXCL never follows a symbolic link, dangling or not: whatever sits at the path counts as
    // already there and is handled by TouchMarker.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
    if (fd < 0) return errno == EEXIST ? MarkerCreation::AlreadyThere : MarkerCreation::Failed;
    // Every account's client touches the same file, so the umask must not narrow its mode.
    if (::fchmod(fd, 0777) != 0) Logger::LogWarning("Unable to set permissions for file %s", path.c_str());
    ::close(fd);
    return MarkerCreation::Created;
}

// False when the file is gone (removed since it was seen), or cannot be touched safely.
// `vanished` tells the first case apart.
bool TouchMarker(const std::string& path, bool& vanished)
{
    vanished = false;
    // O_NONBLOCK keeps a planted FIFO from blocking the open; O_NOFOLLOW refuses a planted link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            vanished = true;
        } else if (errno == ELOOP) {
            Logger::LogWarning("Marker file %s is a symbolic link; it is left alone", path.c_str());
        }
        return false;
    }
    struct stat info {};
    bool touched = false;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Logger::LogWarning("Marker file %s is not a regular file; it is left alone", path.c_str());
    } else {
        touched = ::futimens(fd, nullptr) == 0;
    }
    ::close(fd);
    return touched;
}

}  // namespace

const char* const OrvaneServiceInterface::kDefaultMarkerPath = "/tmp/orvaneservice.txt";

OrvaneServiceInterface::OrvaneServiceInterface(std::string markerPath, uint16_t port, Timing timing)
    : m_markerPath(std::move(markerPath)), m_port(port), m_timing(timing)
{
}

std::unique_ptr<OrvaneServiceInterface> OrvaneServiceInterface::initWithServiceStart(std::string markerPath,
                                                                                     uint16_t port, Timing timing)
{
    std::unique_ptr<OrvaneServiceInterface> service(new OrvaneServiceInterface(std::move(markerPath), port, timing));
    service->startService();
    return service;
}

bool OrvaneServiceInterface::startService()
{
    Logger::LogInfo("Requesting service to start");
    // Two rounds cover a marker removed between seeing it and touching it.
    for (int round = 0; round < 2; ++round) {
        switch (CreateMarker(m_markerPath)) {
        case MarkerCreation::Created:
            return true;
        case MarkerCreation::Failed:
            Logger::LogWarning("Failed to start service");
            return false;
        case MarkerCreation::AlreadyThere:
            break;
        }
        bool vanished = false;
        if (TouchMarker(m_markerPath, vanished)) return true;
        if (!vanished) break;
    }
    Logger::LogWarning("Failed to modify file's modification date");
    return true;
}

bool OrvaneServiceInterface::stopService()
{
    Logger::LogInfo("Requesting service to stop");
    // unlink removes a link itself, never what it points to.
    if (::unlink(m_markerPath.c_str()) != 0 && errno != ENOENT) {
        Logger::LogWarning("Failed to remove file %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool OrvaneServiceInterface::requestServiceToFixPrivileges(const std::string& directory)
{
    Logger::LogInfo("Requesting service to fix privileges");
    int budget = kAttemptBudget;
    while (budget > 0) {
        --budget;
        try {
            Poco::Net::StreamSocket socket;
            socket.connect(Poco::Net::SocketAddress(kServiceAddress, m_port), m_timing.connectTimeout);
            ProtobufWriter writer(socket);
            ProtobufReader reader(socket);
            const unsigned int sequence = NextSequenceNumber();

            if (!writer.sendFixDirectoryPrivilegesRequest(sequence, directory)) {
                socket.close();
                continue;
            }
            Logger::LogInfo("Request for service to fix privileges sent, waiting for response...");
            while (budget > 0) {
                --budget;
                zeq::protocols::pb::Header header;
                std::string content;
                const ProtobufReader::EReadResult result = reader.readWholePacket(header, content, m_timing.readTimeout);
                if (result == ProtobufReader::READ_WHOLE_PACKET) {
                    // Any whole frame is the answer; its type, code and body are the service's business.
                    Logger::LogInfo("Sending data to service complete response %u",
                                    header.GetExtension(zeq::protocols::pb::Response::rseq));
                    socket.close();
                    return true;
                }
                if (result == ProtobufReader::READ_BAD_HEADER || result == ProtobufReader::READ_CLOSED) {
                    Logger::LogWarning("Receiving response from service failed, retrying");
                    break;
                }
                Poco::Thread::sleep(m_timing.pauseMilliseconds);
            }
            socket.close();
        } catch (const Poco::Exception& e) {
            // A refused connection most likely means the service is not running: ask again.
            startService();
            Logger::LogInfo("Debug exception during requestServiceToFixPrivileges: %s", e.name());
            if (budget == 0) Logger::LogError("Sending data to service failed: %s", e.name());
            Poco::Thread::sleep(m_timing.pauseMilliseconds);
        }
    }
    Logger::LogWarning("Sending data to service failed, aborting");
    return false;
}
