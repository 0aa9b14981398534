/*
 * Prints a command's events, progress and errors in the format chosen by one process-wide switch.
 * Event and Progress build the same line and differ in the stream they write to. SetJson has to
 * run before the first output, or earlier lines come out as text.
 */
#include "CliOutput.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <Poco/JSON/Object.h>

namespace OrvaneCli {

namespace {
std::atomic<bool> g_json{false};

std::string JsonLine(const std::string& event, const CliOutput::Fields& fields)
{
    // Poco sorts keys by name unless told to keep insertion order; "event" is set first so that it
    // leads the object.
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    object.set("event", event);
    for (const auto& field : fields) object.set(field.first, field.second);
    std::ostringstream out;
    // An indent of 0 keeps the object on one line.
    object.stringify(out, 0);
    return out.str();
}
}  // namespace

void CliOutput::SetJson(bool json) { g_json = json; }

bool CliOutput::IsJson() { return g_json; }

void CliOutput::Event(const std::string& event, const std::string& text, const Fields& fields)
{
    if (g_json) {
        // std::endl flushes, so a script reading through a pipe gets the object at once, not when
        // a buffer fills.
        std::cout << JsonLine(event, fields) << std::endl;
    } else {
        std::cout << "[orvane] " << text << std::endl;
    }
}

void CliOutput::Progress(const std::string& event, const std::string& text, const Fields& fields)
{
    if (g_json) {
        std::cerr << JsonLine(event, fields) << std::endl;
    } else {
        std::cerr << "[orvane] " << text << std::endl;
    }
}

bool CliOutput::ColorFor(int fd)
{
    // https://no-color.org: present and not empty turns colour off.
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor && *noColor) return false;
    const char* term = std::getenv("TERM");
    // Without a TERM nothing says that the terminal understands escape sequences, so the text
    // stays plain.
    if (!term || !*term || std::strcmp(term, "dumb") == 0) return false;
    return ::isatty(fd) == 1;
}

void CliOutput::Error(const std::string& command, const std::string& what)
{
    // Bold red prefix; the message itself stays plain so it can be copied.
    if (ColorFor(STDERR_FILENO))
        std::cerr << "\033[1;31morvane-cli: " << command << ":\033[0m " << what << std::endl;
    else
        std::cerr << "orvane-cli: " << command << ": " << what << std::endl;
    if (g_json) std::cout << JsonLine("error", {{"command", command}, {"message", what}}) << std::endl;
}

}  // namespace OrvaneCli
