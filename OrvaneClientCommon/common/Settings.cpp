/*
 * Looks up a setting in the environment, then in the settings file, then among the compiled-in
 * defaults, and returns the first match. The file is read on the first lookup that gets past the
 * environment, or by Problems, and its values and complaints stay cached until Reload. One mutex
 * guards that cache, and results are returned as copies, so they stay valid after a reload.
 */
#include "common/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "BuildSettings.h"
#include "common/Logger.h"

namespace OrvaneClient {

const char* const Settings::kDefaultFile = "/etc/orvane/orvane.conf";

namespace {

// Settings that have no compiled-in default but may come from the file or the environment.
const char* const kRuntimeOnly[] = {"SUPPORT_ROOT"};

// `loaded` means that reading was tried, not that it succeeded, so a missing file is not opened
// again on every lookup.
struct FileSettings {
    bool loaded = false;
    std::map<std::string, std::string> values;
    std::vector<std::string> problems;
};

// Never destroyed: threads that outlive main may still ask for a setting.
std::mutex& FileMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

FileSettings& Cache()
{
    static auto* cache = new FileSettings;
    return *cache;
}

bool IsKnown(const std::string& name)
{
    for (const auto& entry : BuildSettings::kDefaults) {
        if (name == entry.name) return true;
    }
    for (const char* extra : kRuntimeOnly) {
        if (name == extra) return true;
    }
    return false;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Both callers hold FileMutex, which is not recursive, so nothing reached from here may call Get,
// Problems or Reload.
void Load(FileSettings& into)
{
    into = FileSettings();
    into.loaded = true;
    const std::string path = Settings::FilePath();
    std::ifstream in(path);
    if (!in) {
        // No settings file is the usual case outside a package; one that exists but cannot be read
        // is worth a line, since its settings are not in force.
        if (errno != ENOENT) {
            into.problems.push_back("Settings file " + path + " cannot be read (" + std::strerror(errno) +
                                    "); the compiled-in settings and the environment apply");
        }
        return;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        // '#' starts a comment only at the beginning of a line; in `ORVANE_X=a # b` the value is
        // `a # b`.
        if (text.empty() || text[0] == '#') continue;
        auto reject = [&](const std::string& why) {
            into.problems.push_back("Settings file " + path + " line " + std::to_string(number) + " ignored: " + why);
        };
        // Only the first '=' separates, so a value may itself contain '='.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            reject("expected ORVANE_<NAME>=value");
            continue;
        }
        const std::string name = Trim(text.substr(0, equals));
        // rfind with position 0 tests for the prefix, and 7 is its length; names are looked up and
        // stored without it.
        if (name.rfind("ORVANE_", 0) != 0 || !IsKnown(name.substr(7))) {
            // The line may hold a secret after '=': only the name is repeated.
            reject("'" + name.substr(0, 64) + "' is not a known setting");
            continue;
        }
        std::string value = Trim(text.substr(equals + 1));
        // One matching pair of quotes is removed after trimming, so `" a "` keeps its inner
        // spaces. The length check leaves a lone quote character as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // When a name appears twice, the later line wins.
        into.values[name.substr(7)] = value;
    }
    for (const std::string& problem : into.problems) Logger::LogWarning("%s", problem.c_str());
}

}  // namespace

std::string Settings::FilePath()
{
    if (const char* file = std::getenv("ORVANE_SETTINGS_FILE")) {
        // An empty variable counts as unset here, unlike in Get.
        if (*file) return file;
    }
    return kDefaultFile;
}

std::string Settings::GetDefault(const std::string& name)
{
    for (const auto& entry : BuildSettings::kDefaults) {
        if (name == entry.name) return entry.value;
    }
    return std::string();
}

std::string Settings::Get(const std::string& name)
{
    const std::string variable = "ORVANE_" + name;
    // A variable that is set but empty still wins and yields an empty string, which lets the
    // environment blank out a value from the file.
    if (const char* value = std::getenv(variable.c_str())) return value;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        FileSettings& cache = Cache();
        if (!cache.loaded) Load(cache);
        const auto found = cache.values.find(name);
        if (found != cache.values.end()) return found->second;
    }
    return GetDefault(name);
}

// Lists the compiled-in names only; SUPPORT_ROOT is accepted by the file but does not appear here.
std::vector<std::string> Settings::Names()
{
    std::vector<std::string> names;
    for (const auto& entry : BuildSettings::kDefaults) names.emplace_back(entry.name);
    return names;
}

std::vector<std::string> Settings::Problems()
{
    std::lock_guard<std::mutex> lock(FileMutex());
    FileSettings& cache = Cache();
    if (!cache.loaded) Load(cache);
    return cache.problems;
}

void Settings::Reload()
{
    std::lock_guard<std::mutex> lock(FileMutex());
    // Nothing is read here: the cleared `loaded` flag makes the next Problems call, or the next
    // Get that the environment does not answer, read the file again.
    Cache() = FileSettings();
}

}  // namespace OrvaneClient
