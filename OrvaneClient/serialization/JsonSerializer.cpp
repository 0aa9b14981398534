#include "serialization/JsonSerializer.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Parser.h>

#include "common/Logger.h"
#include "common/ScopeTimer.h"

namespace OrvaneClient {

namespace {

const char* const kExtractTimer = "JsonSerializer - extracting Poco::JSON::Object::Ptr from Poco::Dynamic::Var";

Poco::JSON::Object::Ptr ParseObject(const std::string& text, const char* parseTimer)
{
    Poco::Dynamic::Var parsed;
    {
        ScopeTimer timer(parseTimer);
        Poco::JSON::Parser parser;
        parsed = parser.parse(text);
    }
    ScopeTimer timer(kExtractTimer);
    // An array or scalar root raises BadCastException here.
    Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
    if (!object) throw Poco::NullPointerException("empty document");
    return object;
}

void WriteAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw Poco::WriteFileException(std::strerror(errno));
        }
        written += static_cast<size_t>(result);
    }
}

}  // namespace

bool JsonSerializer::writeToFile(const Poco::JSON::Object::Ptr& object, const std::string& path) const
{
    int fd = -1;
    try {
        if (!object) throw Poco::NullPointerException("no object to write");
        std::ostringstream text;
        object->stringify(text, 5, 5);

        // A link planted at the name is refused rather than followed to whatever it names.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) throw Poco::OpenFileException(std::strerror(errno), path);
        WriteAll(fd, text.str());
        if (::fsync(fd) != 0) throw Poco::WriteFileException(std::strerror(errno), path);
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw Poco::WriteFileException(std::strerror(errno), path);
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: %s \nFile: %s.", e.displayText().c_str(), path.c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s \nFile: %s.", e.what(), path.c_str());
    }
    if (fd >= 0) ::close(fd);
    return false;
}

bool JsonSerializer::readFromFile(Poco::JSON::Object::Ptr& object, const std::string& path) const
{
    try {
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        std::string text;
        char chunk[8192];
        while (in) {
            in.read(chunk, sizeof(chunk));
            text.append(chunk, static_cast<size_t>(in.gcount()));
        }
        if (in.bad()) throw Poco::ReadFileException(path);
        object = ParseObject(text, "JsonSerializer - read json file");
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: %s \nFile: %s.", e.displayText().c_str(), path.c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s \nFile: %s.", e.what(), path.c_str());
    }
    return false;
}

bool JsonSerializer::readFromBuffer(Poco::JSON::Object::Ptr& object, const std::string& text) const
{
    try {
        // Bodies may arrive with a terminating zero byte and whatever followed it in the buffer.
        const std::string document(text.c_str());
        object = ParseObject(document, "JsonSerializer - read json from buffer");
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Error: %s.", e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Error: %s.", e.what());
    }
    return false;
}

}  // namespace OrvaneClient
