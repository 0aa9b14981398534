#include "CliOutput.h"

#include <atomic>
#include <iostream>
#include <sstream>

#include <Poco/JSON/Object.h>

namespace OrvaneCli {

namespace {
std::atomic<bool> g_json{false};

std::string JsonLine(const std::string& event, const CliOutput::Fields& fields)
{
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    object.set("event", event);
    for (const auto& field : fields) object.set(field.first, field.second);
    std::ostringstream out;
    object.stringify(out, 0);
    return out.str();
}
}  // namespace

void CliOutput::SetJson(bool json) { g_json = json; }

bool CliOutput::IsJson() { return g_json; }

void CliOutput::Event(const std::string& event, const std::string& text, const Fields& fields)
{
    if (g_json) {
        std::cout << JsonLine(event, fields) << std::endl;
    } else {
        std::cout << "[orvane] " << text << std::endl;
    }
}

void CliOutput::Error(const std::string& command, const std::string& what)
{
    std::cerr << "orvane-cli: " << command << ": " << what << std::endl;
    if (g_json) std::cout << JsonLine("error", {{"command", command}, {"message", what}}) << std::endl;
}

}  // namespace OrvaneCli
