// What orvane-cli prints. Results go to standard output, progress to standard error, so that
// `orvane-cli install ... > result` keeps only what was done. In text mode each event is one line
// "[orvane] <text>"; with --json each event (and each progress report) is one JSON object on its
// own line instead, for scripts. A failure is always one line "orvane-cli: <command>: <what
// failed>" on standard error (and, in JSON mode, also an object with "event": "error" on standard
// output). Colour is used only for that line's prefix on a terminal, and never when NO_COLOR is
// set to anything or TERM is "dumb".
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
    // A progress report: a line, or a JSON object with --json, on standard error.
    static void Progress(const std::string& event, const std::string& text, const Fields& fields = {});
    static void Error(const std::string& command, const std::string& what);

    // Whether lines written to the descriptor `fd` may carry colour.
    static bool ColorFor(int fd);
};

}  // namespace OrvaneCli
