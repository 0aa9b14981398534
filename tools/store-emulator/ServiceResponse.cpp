/*
 * Builds the answers services return, each factory filling in only the fields that differ from the
 * struct's defaults. Error goes through Json and so keeps its default content type.
 */
#include "store-emulator/ServiceResponse.h"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace OrvaneEmulator {

ServiceResponse ServiceResponse::Json(int status, const std::string& body)
{
    ServiceResponse response;
    response.status = status;
    response.body = body;
    return response;
}

ServiceResponse ServiceResponse::Error(int status, const std::string& error, const std::string& description)
{
    // Building the object through POCO escapes quotes and control characters in the description.
    Poco::JSON::Object object;
    object.set("error", error);
    object.set("error_description", description);
    std::ostringstream out;
    object.stringify(out);
    return Json(status, out.str());
}

ServiceResponse ServiceResponse::Html(int status, const std::string& body)
{
    ServiceResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = body;
    return response;
}

// The file is not opened here: size is taken from the caller and becomes bodyLength, which
// ResponseWriter uses for ranges and Content-Length.
ServiceResponse ServiceResponse::File(const std::string& path, uint64_t size, const std::string& contentType)
{
    ServiceResponse response;
    response.status = 200;
    response.contentType = contentType;
    response.bodyFromFile = true;
    response.filePath = path;
    response.fileOffset = 0;
    response.fileLength = size;
    response.acceptsRanges = true;
    return response;
}

}  // namespace OrvaneEmulator
