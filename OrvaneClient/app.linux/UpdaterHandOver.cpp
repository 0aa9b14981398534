/*
 * Starts the bundled updater as a separate process with arguments derived from the client's own.
 * Run gets the options from UpdaterOptions, which consults BetaChannelSelected, flattens them into
 * an argument list, spawns the program and returns a result code. Run does not test whether the
 * bundle can be written, so SkipForReadOnlyBundle has to be asked before it.
 */
#include "app.linux/UpdaterHandOver.h"

#include "app.linux/PropertyList.h"

#include "common/ApplicationEnvironment.h"
#include "common/EReturnCode.h"
#include "common/Logger.h"
#include "common/Utilities.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>

#include <glib.h>

#include <fstream>
#include <unistd.h>
#include <sstream>

using OrvaneClient::CmdlineOptions;
using OrvaneClient::Logger;

std::string UpdaterHandOver::UpdaterBundlePath(const std::string& bundlePath)
{
    return bundlePath + "/Contents/Resources/OrvaneUpdater.app";
}

bool UpdaterHandOver::BetaChannelSelected()
{
    const std::string path = OrvaneClient::Utilities::AppendPath(
        OrvaneClient::ApplicationEnvironment::GetApplicationSupportRootPath(), "Config.json");
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(text.str());
        // A root that is not an object, such as an array, makes extract() throw and so ends in
        // false, like a syntax error.
        const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
        // The isString() test comes before the typed read, so a number or null under this key
        // means "not beta" rather than being converted.
        return object && object->has("updateChannel") && object->get("updateChannel").isString() &&
               object->getValue<std::string>("updateChannel") == "beta";
    } catch (const Poco::Exception&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool UpdaterHandOver::BundleIsWritable(const std::string& bundlePath)
{
    // The updater stages each new file beside the one it replaces, so every folder that holds
    // bundle files must take new entries.
    for (const char* folder : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
        // Creating an entry in a folder takes both write and search permission. A missing folder
        // fails the test too, and the empty suffix stands for the bundle folder itself.
        if (::access((bundlePath + folder).c_str(), W_OK | X_OK) != 0) return false;
    }
    return true;
}

bool UpdaterHandOver::SkipForReadOnlyBundle(const std::string& bundlePath)
{
    if (BundleIsWritable(bundlePath)) return false;
    Logger::LogInfo("Client bundle %s is not writable by this user; not handing over to the updater (the system's "
                    "package manager updates it)",
                    bundlePath.c_str());
    return true;
}

CmdlineOptions UpdaterHandOver::UpdaterOptions(const std::vector<std::string>& arguments, const std::string& bundlePath)
{
    CmdlineOptions options(arguments);
    // Without the beta choice the channel is not touched, so whatever the arguments set stays in
    // force.
    if (BetaChannelSelected()) options.setUpdateChannel("beta");
    options.setBundlePath(bundlePath);
    // For "/opt/Client.app" the parent prints as "/opt/", which the next step trims to "/opt". A
    // bundle directly under the root keeps "/", since the size test protects a single character.
    std::string installation = Poco::Path(bundlePath).parent().toString(Poco::Path::PATH_UNIX);
    if (installation.size() > 1 && installation.back() == '/') installation.pop_back();
    options.setInstallationPath(installation);
    // The positional form counts only when neither value came from the parsed options. {program,
    // "/games/a", "42"} then gives the path "/games/a" and the identifier "42".
    if (!options.getGamePath() && !options.getGameId() && arguments.size() >= 3) {
        options.setGamePath(arguments[1]);
        options.setGameId(arguments[2]);
    }
    return options;
}

int UpdaterHandOver::Run(const std::vector<std::string>& arguments, const std::string& bundlePath)
{
    const std::string updater = UpdaterBundlePath(bundlePath);
    const auto info = PropertyList::Read(updater + "/Contents/Info.plist");
    const CmdlineOptions options = UpdaterOptions(arguments, bundlePath);
    const std::vector<std::string> list = options.createArgumentsList();

    const std::string program = updater + "/Contents/MacOS/OrvaneUpdater";
    // The array borrows the text of `program` and `list`, so both must stay alive and unchanged
    // until the spawn call returns.
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>(program.c_str()));
    for (const std::string& argument : list) argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    // Never waited for: the client ends at once and the updater lives on.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) {
        // This code answers for a spawn that failed for whatever reason; no running updater is
        // looked for here.
        return OrvaneClient::RC_UPDATER_IS_RUNNING;
    }
    g_spawn_close_pid(pid);

    // A missing property list or key becomes empty text, which affects the log line alone and
    // never the start.
    auto value = [&info](const char* key) {
        if (!info) return std::string();
        const auto it = info->find(key);
        return it == info->end() ? std::string() : it->second;
    };
    std::string described;
    for (const std::string& argument : list) described += (described.empty() ? "" : ", ") + argument;
    Logger::LogInfo("OrvaneUpdater location %s. Version: %s (%s)", updater.c_str(),
                    value("CFBundleShortVersionString").c_str(), value("CFBundleVersion").c_str());
    Logger::LogInfo("Params: (%s)", described.c_str());
    return OrvaneClient::RC_LAUNCHING_UPDATER;
}
