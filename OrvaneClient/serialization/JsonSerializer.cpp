/*
 * Moves JSON documents between memory, files and text buffers. Both readers first collect the
 * whole text and hand it to one parsing helper, which throws on failure; the readers turn that
 * into a log line and false. Writing goes the other way: the document is rendered completely in
 * memory, then passed to DurableFile, and the failure travels as a Status that only the bool
 * variant logs.
 */
#include "serialization/JsonSerializer.h"

#include <sstream>

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Parser.h>

#include "common/DurableFile.h"
#include "common/Logger.h"
#include "common/ScopeTimer.h"

namespace OrvaneClient {

namespace {

const char* const kExtractTimer = "JsonSerializer - extracting Poco::JSON::Object::Ptr from Poco::Dynamic::Var";

// Throws on malformed text, a root that is not an object, or a null object, so callers must run it
// inside their try block.
Poco::JSON::Object::Ptr ParseObject(const std::string& text, const char* parseTimer)
{
    // Declared outside the block so that the parse timer ends before extraction is timed
    // separately.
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

}  // namespace

Status JsonSerializer::write(const Poco::JSON::Object::Ptr& object, const std::string& path) const
{
    std::string text;
    try {
        if (!object) return Status::Error("cannot write", path, "no object to write");
        std::ostringstream out;
        // Rendering to memory first means a failure here returns before the existing file is
        // touched.
        object->stringify(out, 5, 5);
        text = out.str();
    } catch (const Poco::Exception& e) {
        return Status::Error("cannot write", path, e.displayText());
    } catch (const std::exception& e) {
        return Status::Error("cannot write", path, e.what());
    }
    return DurableFile::Replace(path, text);
}

bool JsonSerializer::writeToFile(const Poco::JSON::Object::Ptr& object, const std::string& path) const
{
    const Status status = write(object, path);
    if (!status.ok()) Logger::LogError("Error: %s \nFile: %s.", status.message().c_str(), status.path().c_str());
    return status.ok();
}

bool JsonSerializer::readFromFile(Poco::JSON::Object::Ptr& object, const std::string& path) const
{
    try {
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        std::string text;
        char chunk[8192];
        while (in) {
            // The last read usually comes up short and sets the fail bit, yet gcount still gives
            // its bytes: a 10000-byte file arrives as 8192 and then 1808.
            in.read(chunk, sizeof(chunk));
            text.append(chunk, static_cast<size_t>(in.gcount()));
        }
        // Reaching the end also stops the loop, so only the bad bit marks a real read error.
        if (in.bad()) throw Poco::ReadFileException(path);
        // Assigned only after parsing succeeds, so a failure leaves the caller's pointer as it
        // was.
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
