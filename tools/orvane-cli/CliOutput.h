// What orvane-cli prints. In text mode each event is one line "[orvane] <text>" on standard
// output; with --json each event is one JSON object on its own line instead, for scripts.
// A failure is always one line "orvane-cli: <command>: <what failed>" on standard error (and, in
// JSON mode, also an object with "event": "error" on standard output).
// Called from the main thread and the core's pump (the same thread in this program).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace OrvaneCli {

class CliOutput {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    static void SetJson(bool json);
    static bool IsJson();

    // `event` names the object in JSON mode ("signed-in"); `text` is the line in text mode.
    // Field values are texts; a field whose value is all digits stays a text in JSON too (user
    // identifiers do not fit a double).
    static void Event(const std::string& event, const std::string& text, const Fields& fields = {});
    static void Error(const std::string& command, const std::string& what);
};

}  // namespace OrvaneCli
