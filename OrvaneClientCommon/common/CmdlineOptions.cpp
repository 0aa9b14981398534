/*
 * Parses command-line arguments into m_state with Poco's option processor and turns the recorded
 * options back into arguments. Construction registers the options with callbacks bound to this
 * object; parsing then records each name and value in givenOptions and invokes the callback, which
 * fills the matching field. The public setters take both steps as well, so createArgumentsList,
 * which reads only givenOptions, includes values set from code. Arguments the processor rejects
 * are noted in parseProblems and do not stop the parsing.
 */
#include "common/CmdlineOptions.h"

#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionProcessor.h>

#include "common/CommonConstants.h"
#include "common/OptionNames.h"

namespace OrvaneClient {

CmdlineOptions::CmdlineOptions(const std::vector<std::string>& arguments)
{
    // Registration has to come first: the processor looks names up in m_optionSet and throws for
    // one it does not find, so with an empty set each option would be rejected.
    registerOptions();
    parse(arguments);
}

// A zero or negative argc gives an empty list, which leaves programPath unset.
CmdlineOptions::CmdlineOptions(int argc, const char* const* argv)
    : CmdlineOptions(std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0)))
{
}

// The option set holds callbacks bound to the object that registered them, so a copy must build
// its own set rather than share callbacks that would write into the original.
CmdlineOptions::CmdlineOptions(const CmdlineOptions& other) : m_state(other.m_state)
{
    registerOptions();
}

CmdlineOptions& CmdlineOptions::operator=(const CmdlineOptions& other)
{
    // Only the state is copied. m_optionSet keeps its own callbacks, which are already bound to
    // this object.
    m_state = other.m_state;
    return *this;
}

void CmdlineOptions::registerOptions()
{
    using Poco::Util::Option;
    using Callback = Poco::Util::OptionCallback<CmdlineOptions>;
    using Handler = void (CmdlineOptions::*)(const std::string&, const std::string&);

    // One row per option. Several handlers share their name with a one-argument public setter; the
    // Handler type picks the two-argument overload.
    struct Entry {
        const std::string& name;
        bool takesValue;
        Handler handler;
    };
    const Entry entries[] = {
        {OptionNames::GAME_ID, true, &CmdlineOptions::setGameId},
        {OptionNames::COMMAND, true, &CmdlineOptions::setCommand},
        {OptionNames::WAIT_FOR_PREVIOUS_INSTANCE, false, &CmdlineOptions::setWaitForPreviousInstance},
        {OptionNames::RUN_WITHOUT_UPDATING, false, &CmdlineOptions::setRunWithoutUpdating},
        {OptionNames::CEF_LOGGING, true, &CmdlineOptions::setLogging},
        {OptionNames::DEBUG_LAUNCH, false, &CmdlineOptions::setDebugLaunch},
        {OptionNames::SKIP_SERVICE_RUNNING_CHECK, false, &CmdlineOptions::setSkipServiceRunningCheck},
        {OptionNames::SHOW_DEBUG_WINDOW, false, &CmdlineOptions::setShowDebugWindow},
        {OptionNames::DEELEVATED, false, &CmdlineOptions::setDeelevated},
        {OptionNames::INSTALLATION_PATH, true, &CmdlineOptions::setInstallationPath},
        {OptionNames::BUNDLE_PATH, true, &CmdlineOptions::setBundlePath},
        {OptionNames::CLIENT_PATH, true, &CmdlineOptions::setClientPath},
        {OptionNames::GAME_PATH, true, &CmdlineOptions::setGamePath},
        {OptionNames::CHANNEL, true, &CmdlineOptions::setUpdateChannel},
        {OptionNames::FALLBACK_RUN, false, &CmdlineOptions::setFallback},
        {OptionNames::FORCE_UPDATE, false, &CmdlineOptions::setForceUpdate},
    };
    for (const Entry& entry : entries) {
        // The empty second argument is the short name, so options are registered under their full
        // names only.
        Option option(entry.name, "");
        // repeatable(false) makes the processor throw on a second occurrence, which parse relies
        // on to keep the first value.
        option.required(false).repeatable(false).callback(Callback(this, entry.handler));
        // A value, when taken, is mandatory: without "=" the next argument is the value.
        if (entry.takesValue) option.argument(entry.name, true);
        m_optionSet.addOption(option);
    }
}

void CmdlineOptions::parse(const std::vector<std::string>& arguments)
{
    // The processor carries state between arguments: the options already seen, an option still
    // waiting for its value, and whether a lone "--" has ended the options. One processor must
    // therefore take all the arguments in order.
    Poco::Util::OptionProcessor processor(m_optionSet);
    processor.setUnixStyle(!IsWindows());
    // The loop below sees this argument too, so a program path that does not look like an option
    // also becomes the first entry of otherArguments.
    if (!arguments.empty()) m_state.programPath = arguments.front();

    for (const std::string& argument : arguments) {
        try {
            std::string name;
            std::string value;
            // "--channel=beta" yields name and value in one call. For "--channel" followed by
            // "beta", the first call returns true with an empty name and the second delivers both,
            // so the name test keeps a half-read option from being recorded.
            if (processor.process(argument, name, value) && !name.empty()) {
                // A name is recorded once: the processor refuses repeats before they get here.
                m_state.givenOptions.emplace(name, value);
                const Poco::Util::Option& option = m_optionSet.getOption(name);
                if (option.callback()) option.callback()->invoke(name, value);
            } else {
                // Not an option, a lone "--", or an option whose value is the next argument.
                m_state.otherArguments.push_back(argument);
            }
        } catch (const Poco::Util::DuplicateOptionException&) {
            // This handler must precede the one for Poco::Exception, an ancestor class that would
            // otherwise catch repeats as well. After "--channel=beta", a later "--channel stable"
            // is noted here, "beta" stays in force, and "stable" lands in otherArguments.
            m_state.parseProblems += "Ignoring duplicate option " + argument + "; ";
        } catch (const Poco::Exception&) {
            // Covers the processor's other errors, such as an unknown name; the loop then goes on
            // with the next argument.
            m_state.parseProblems += "Failed parsing option " + argument + ", ignoring; ";
        }
    }
}

void CmdlineOptions::recordOption(const std::string& name, const std::string& value)
{
    // Assignment replaces an earlier value, unlike the emplace in parse, so a public setter
    // overrides what the command line gave.
    m_state.givenOptions[name] = value;
}

bool CmdlineOptions::takesValue(const std::string& name) const
{
    // getOption throws for a name that is not registered; such a name counts as taking no value.
    try {
        return m_optionSet.getOption(name).takesArgument();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Public setters.
void CmdlineOptions::setGameId(const std::string& value)
{
    // The two-argument overload is the parser's callback and fills only the field. Without the
    // recordOption call after it, createArgumentsList would leave the value out; the other public
    // setters follow the same pair of steps.
    setGameId(OptionNames::GAME_ID, value);
    recordOption(OptionNames::GAME_ID, value);
}

void CmdlineOptions::setGamePath(const std::string& value)
{
    setGamePath(OptionNames::GAME_PATH, value);
    recordOption(OptionNames::GAME_PATH, value);
}

void CmdlineOptions::setBundlePath(const std::string& value)
{
    setBundlePath(OptionNames::BUNDLE_PATH, value);
    recordOption(OptionNames::BUNDLE_PATH, value);
}

void CmdlineOptions::setInstallationPath(const std::string& value)
{
    setInstallationPath(OptionNames::INSTALLATION_PATH, value);
    recordOption(OptionNames::INSTALLATION_PATH, value);
}

void CmdlineOptions::setClientPath(const std::string& value)
{
    setClientPath(OptionNames::CLIENT_PATH, value);
    recordOption(OptionNames::CLIENT_PATH, value);
}

void CmdlineOptions::setUpdateChannel(const std::string& value)
{
    setUpdateChannel(OptionNames::CHANNEL, value);
    recordOption(OptionNames::CHANNEL, value);
}

void CmdlineOptions::setRunWithoutUpdating()
{
    // A flag is recorded with an empty value, so createArgumentsList writes its bare name. The
    // flag setters here only switch a flag on.
    setRunWithoutUpdating(OptionNames::RUN_WITHOUT_UPDATING, "");
    recordOption(OptionNames::RUN_WITHOUT_UPDATING, "");
}

void CmdlineOptions::setFallback()
{
    setFallback(OptionNames::FALLBACK_RUN, "");
    recordOption(OptionNames::FALLBACK_RUN, "");
}

void CmdlineOptions::setWaitForPreviousInstance()
{
    setWaitForPreviousInstance(OptionNames::WAIT_FOR_PREVIOUS_INSTANCE, "");
    recordOption(OptionNames::WAIT_FOR_PREVIOUS_INSTANCE, "");
}

// Option callbacks.
void CmdlineOptions::setGameId(const std::string&, const std::string& value) { m_state.gameId = value; }
void CmdlineOptions::setCommand(const std::string&, const std::string& value) { m_state.command = value; }
// The flag callbacks ignore both parameters; the option being present is what sets the field.
void CmdlineOptions::setWaitForPreviousInstance(const std::string&, const std::string&)
{
    m_state.waitForPreviousInstance = true;
}
void CmdlineOptions::setRunWithoutUpdating(const std::string&, const std::string&) { m_state.runWithoutUpdating = true; }
void CmdlineOptions::setLogging(const std::string&, const std::string& value) { m_state.cefLogging = value; }
void CmdlineOptions::setDebugLaunch(const std::string&, const std::string&) { m_state.debugLaunch = true; }
void CmdlineOptions::setSkipServiceRunningCheck(const std::string&, const std::string&)
{
    m_state.skipServiceRunningCheck = true;
}
void CmdlineOptions::setShowDebugWindow(const std::string&, const std::string&) { m_state.showDebugWindow = true; }
void CmdlineOptions::setDeelevated(const std::string&, const std::string&) { m_state.deelevated = true; }
void CmdlineOptions::setInstallationPath(const std::string&, const std::string& value)
{
    m_state.installationPath = value;
}
void CmdlineOptions::setBundlePath(const std::string&, const std::string& value) { m_state.bundlePath = value; }
void CmdlineOptions::setClientPath(const std::string&, const std::string& value) { m_state.clientPath = value; }
void CmdlineOptions::setGamePath(const std::string&, const std::string& value) { m_state.gamePath = value; }
void CmdlineOptions::setUpdateChannel(const std::string&, const std::string& value) { m_state.updateChannel = value; }
void CmdlineOptions::setFallback(const std::string&, const std::string&) { m_state.fallbackRun = true; }
void CmdlineOptions::setForceUpdate(const std::string&, const std::string&) { m_state.forceUpdate = true; }

// ("channel", "beta") gives "--channel=beta", or "/channel=beta" on Windows; an empty value gives
// the name alone.
std::string CmdlineOptions::createArgument(const std::string& name, const std::string& value)
{
    std::string argument = (IsWindows() ? "/" : "--") + name;
    if (!value.empty()) argument += "=" + value;
    return argument;
}

// Rebuilds recorded options only: the program path, otherArguments and rejected arguments are not
// included.
std::vector<std::string> CmdlineOptions::createArgumentsList() const
{
    std::vector<std::string> arguments;
    arguments.reserve(m_state.givenOptions.size());
    for (const auto& [name, value] : m_state.givenOptions) {
        std::string argument = createArgument(name, value);
        // A bare "--channel" would take the next argument as its value when parsed again, so an
        // empty value of a value-taking option keeps its "=".
        if (value.empty() && takesValue(name)) argument += "=";
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string CmdlineOptions::createArgumentsStringQuoted() const
{
    std::string text;
    // Each argument brings its own space on both sides, so neighbours stand two spaces apart and
    // the text can be appended directly to a program name. With no options the result is empty.
    for (const std::string& argument : createArgumentsList()) text += " \"" + argument + "\" ";
    return text;
}

// Both parse and createArgument ask this, which keeps the prefix written in step with the prefix
// parsed.
bool CmdlineOptions::IsWindows() { return OPERATING_SYSTEM_STRING == "windows"; }

}  // namespace OrvaneClient
