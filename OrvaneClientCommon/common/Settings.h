// Deployment settings: hosts, the OAuth client identifier and secret, the report endpoints, the
// remote log host and the application-support root. The compiled-in default of each comes from
// the build (CMake cache variables); the settings file (/etc/orvane/orvane.conf, or the file
// ORVANE_SETTINGS_FILE names) overrides it, and an environment variable ORVANE_<NAME> overrides
// both.
//
// The settings file holds one "ORVANE_<NAME>=value" a line; blank lines and lines starting with
// '#' are ignored, spaces around the name and the value are dropped, and a value wholly enclosed
// in double or single quotes loses them. A line that is not of that form, or names a setting that
// does not exist, is ignored with a warning naming the file and the line.
#pragma once

#include <string>
#include <vector>

namespace OrvaneClient {

class Settings {
public:
    // Where the settings file is looked for when ORVANE_SETTINGS_FILE is not set.
    static const char* const kDefaultFile;

    // The value of the setting `name` (for example "CLIENT_SECRET"): the environment override when
    // ORVANE_<name> is set, else the settings file's value, else the compiled-in default, else "".
    // Safe from any thread.
    static std::string Get(const std::string& name);

    // The compiled-in default alone, ignoring the environment and the settings file.
    static std::string GetDefault(const std::string& name);

    // Names of every setting with a compiled-in default, in the build's order. "SUPPORT_ROOT" has
    // none but is read through Get too (the file or the environment may set it).
    static std::vector<std::string> Names();

    // The settings file in use: ORVANE_SETTINGS_FILE when set, else kDefaultFile.
    static std::string FilePath();

    // What was wrong with the settings file when it was read, one line each (empty when nothing
    // was). Each is also logged as a warning when it is found, and again by Logger::Start for
    // lines found before logging started.
    static std::vector<std::string> Problems();

    // Forgets the settings file read so far; the next Get reads it again. For tests and for a
    // program that changed ORVANE_SETTINGS_FILE.
    static void Reload();
};

}  // namespace OrvaneClient
