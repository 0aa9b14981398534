// The command line of the client and the updater: parsed into named settings and, the other way
// round, rebuilt into an argument list. The rebuilt list is the only thing the two deliverables
// hand each other, so every option that was given is passed on even when this side ignores it.
//
// Parsing never fails as a whole: an argument that cannot be used is skipped and described in
// getParseProblems(). What a missing option means is the caller's decision. Not thread-safe; each
// object belongs to the thread that uses it. Copies are independent (each has its own option set).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Util/OptionSet.h>

namespace OrvaneClient {

class CmdlineOptions {
public:
    // Option name -> value ("" for flags), ordered byte-wise by name.
    using GivenOptions = std::map<std::string, std::string>;

    // `arguments` is the whole argument list, the program path first.
    explicit CmdlineOptions(const std::vector<std::string>& arguments);
    CmdlineOptions(int argc, const char* const* argv);
    CmdlineOptions(const CmdlineOptions& other);
    CmdlineOptions& operator=(const CmdlineOptions& other);
    ~CmdlineOptions() = default;

    // Setters for the shells, used after parsing: each stores the value and records the option
    // in the given options, replacing any value recorded for it before.
    void setGameId(const std::string& value);
    void setGamePath(const std::string& value);
    void setBundlePath(const std::string& value);
    void setInstallationPath(const std::string& value);
    void setClientPath(const std::string& value);
    void setUpdateChannel(const std::string& value);
    void setRunWithoutUpdating();
    void setFallback();
    void setWaitForPreviousInstance();

    // "--" + name, followed by "=" + value when value is not empty ("/" instead of "--" on
    // Windows). The value is neither quoted nor escaped: the list is passed as separate
    // arguments, never through a shell.
    static std::string createArgument(const std::string& name, const std::string& value);
    // One argument per given option, in name order.
    std::vector<std::string> createArgumentsList() const;
    // Each argument as ` "argument" `, concatenated; for problem reports.
    std::string createArgumentsStringQuoted() const;
    static bool IsWindows();

    const std::string& getProgramPath() const { return m_state.programPath; }
    // Each problem ends with "; ". Empty when every argument was usable.
    const std::string& getParseProblems() const { return m_state.parseProblems; }
    const GivenOptions& getGivenOptions() const { return m_state.givenOptions; }
    // Every argument that yielded no named option (the program path among them), in order.
    const std::vector<std::string>& getOtherArguments() const { return m_state.otherArguments; }

    const std::string& getInstallationPath() const { return m_state.installationPath; }
    const std::string& getBundlePath() const { return m_state.bundlePath; }
    const std::string& getClientPath() const { return m_state.clientPath; }
    const std::string& getUpdateChannel() const { return m_state.updateChannel; }
    const std::optional<std::string>& getGameId() const { return m_state.gameId; }
    const std::optional<std::string>& getGamePath() const { return m_state.gamePath; }
    const std::optional<std::string>& getCommand() const { return m_state.command; }
    const std::string& getCefLogging() const { return m_state.cefLogging; }
    bool getDebugLaunch() const { return m_state.debugLaunch; }
    bool getWaitForPreviousInstance() const { return m_state.waitForPreviousInstance; }
    bool getRunWithoutUpdating() const { return m_state.runWithoutUpdating; }
    bool getSkipServiceRunningCheck() const { return m_state.skipServiceRunningCheck; }
    bool getShowDebugWindow() const { return m_state.showDebugWindow; }
    bool getDeelevated() const { return m_state.deelevated; }
    bool getFallbackRun() const { return m_state.fallbackRun; }
    bool getForceUpdate() const { return m_state.forceUpdate; }

    const Poco::Util::OptionSet& getOptionSet() const { return m_optionSet; }

private:
    struct State {
        std::string parseProblems;
        std::string programPath;
        GivenOptions givenOptions;
        std::vector<std::string> otherArguments;
        std::string installationPath;
        std::string bundlePath;
        std::string clientPath;
        std::string updateChannel;
        std::optional<std::string> gameId;
        std::optional<std::string> gamePath;
        std::optional<std::string> command;
        std::string cefLogging = "disable";
        bool debugLaunch = false;
        bool waitForPreviousInstance = false;
        bool runWithoutUpdating = false;
        bool skipServiceRunningCheck = false;
        bool showDebugWindow = false;
        bool deelevated = false;
        bool fallbackRun = false;
        bool forceUpdate = false;
    };

    // Fills the option set, each option bound to the callback of this object.
    void registerOptions();
    void parse(const std::vector<std::string>& arguments);
    void recordOption(const std::string& name, const std::string& value);
    bool takesValue(const std::string& name) const;

    // Option callbacks: (option name, value).
    void setGameId(const std::string& name, const std::string& value);
    void setCommand(const std::string& name, const std::string& value);
    void setWaitForPreviousInstance(const std::string& name, const std::string& value);
    void setRunWithoutUpdating(const std::string& name, const std::string& value);
    void setLogging(const std::string& name, const std::string& value);
    void setDebugLaunch(const std::string& name, const std::string& value);
    void setSkipServiceRunningCheck(const std::string& name, const std::string& value);
    void setShowDebugWindow(const std::string& name, const std::string& value);
    void setDeelevated(const std::string& name, const std::string& value);
    void setInstallationPath(const std::string& name, const std::string& value);
    void setBundlePath(const std::string& name, const std::string& value);
    void setClientPath(const std::string& name, const std::string& value);
    void setGamePath(const std::string& name, const std::string& value);
    void setUpdateChannel(const std::string& name, const std::string& value);
    void setFallback(const std::string& name, const std::string& value);
    void setForceUpdate(const std::string& name, const std::string& value);

    Poco::Util::OptionSet m_optionSet;
    State m_state;
};

}  // namespace OrvaneClient
