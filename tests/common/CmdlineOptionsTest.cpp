/*
 * Checks that command-line arguments become option fields, a collection of given options, a list
 * of other arguments and a text of problems, and that the given options can be written out as
 * arguments again. The rule behind the tests is that fields and given options agree after parsing,
 * after a setter and after a copy. ExpectFieldsMatchGivenOptions tests this by walking a table
 * with one reader for each option, and the tests build their objects mainly through Parse, which
 * supplies the program path.
 */
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Util/Option.h>

#include "common/CmdlineOptions.h"
#include "common/OptionNames.h"

using OrvaneClient::CmdlineOptions;
namespace Names = OrvaneClient::OptionNames;

namespace {

const std::string kProgram = "/opt/orvane/OrvaneClient.app/Contents/MacOS/OrvaneClient";

// The constructor takes the first element as the program path, not as an option, so the path is
// put in front of the arguments under test. It also comes back as the first of the other
// arguments.
CmdlineOptions Parse(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{kProgram};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return CmdlineOptions(all);
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) text += "[" + part + "]";
    return text;
}

// Each option's field, read back as text so that it can be compared with the given-options map:
// a flag reads "" when set, an optional reads its value when specified; kUnset otherwise.
const std::string kUnset = "<unset>";

std::string Flag(bool value) { return value ? "" : kUnset; }
// An option given with an empty value reads "" here, so absence needs a text of its own, or
// --gameId= would look the same as no option.
std::string Optional(const std::optional<std::string>& value) { return value ? *value : kUnset; }

struct Field {
    // Only a reference, so it has to be bound to a string that lives as long as the table, as the
    // Names constants do. A literal in its place would bind to a temporary and dangle.
    const std::string& name;
    std::function<std::string(const CmdlineOptions&)> read;
    // What the field reads when its option was not given: kUnset for flags and optionals, "" for
    // plain text, and "disable" for cefLogging.
    std::string whenAbsent;
};

const std::vector<Field>& Fields()
{
    // Built on the first call, from within a test, when the namespace-scope strings it uses
    // already exist. A new option needs a row here, or its field goes unchecked and the size check
    // in the registration test fails.
    static const std::vector<Field> fields = {
        {Names::GAME_ID, [](const CmdlineOptions& o) { return Optional(o.getGameId()); }, kUnset},
        {Names::COMMAND, [](const CmdlineOptions& o) { return Optional(o.getCommand()); }, kUnset},
        {Names::WAIT_FOR_PREVIOUS_INSTANCE, [](const CmdlineOptions& o) { return Flag(o.getWaitForPreviousInstance()); }, kUnset},
        {Names::RUN_WITHOUT_UPDATING, [](const CmdlineOptions& o) { return Flag(o.getRunWithoutUpdating()); }, kUnset},
        {Names::CEF_LOGGING, [](const CmdlineOptions& o) { return o.getCefLogging(); }, "disable"},
        {Names::DEBUG_LAUNCH, [](const CmdlineOptions& o) { return Flag(o.getDebugLaunch()); }, kUnset},
        {Names::SKIP_SERVICE_RUNNING_CHECK, [](const CmdlineOptions& o) { return Flag(o.getSkipServiceRunningCheck()); }, kUnset},
        {Names::SHOW_DEBUG_WINDOW, [](const CmdlineOptions& o) { return Flag(o.getShowDebugWindow()); }, kUnset},
        {Names::DEELEVATED, [](const CmdlineOptions& o) { return Flag(o.getDeelevated()); }, kUnset},
        {Names::INSTALLATION_PATH, [](const CmdlineOptions& o) { return o.getInstallationPath(); }, ""},
        {Names::BUNDLE_PATH, [](const CmdlineOptions& o) { return o.getBundlePath(); }, ""},
        {Names::CLIENT_PATH, [](const CmdlineOptions& o) { return o.getClientPath(); }, ""},
        {Names::GAME_PATH, [](const CmdlineOptions& o) { return Optional(o.getGamePath()); }, kUnset},
        {Names::CHANNEL, [](const CmdlineOptions& o) { return o.getUpdateChannel(); }, ""},
        {Names::FALLBACK_RUN, [](const CmdlineOptions& o) { return Flag(o.getFallbackRun()); }, kUnset},
        {Names::FORCE_UPDATE, [](const CmdlineOptions& o) { return Flag(o.getForceUpdate()); }, kUnset},
    };
    return fields;
}

// Every field must agree with the given-options map: set exactly when the option was given,
// holding the recorded value, and at its default otherwise.
void ExpectFieldsMatchGivenOptions(const CmdlineOptions& options, const std::string& context)
{
    const auto& given = options.getGivenOptions();
    for (const Field& field : Fields()) {
        const auto found = given.find(field.name);
        // After --gameId=5 the field of gameId has to read "5" and the other fifteen have to read
        // their absent text, so a value stored in the wrong field fails as well.
        const std::string expected = found != given.end() ? found->second : field.whenAbsent;
        EXPECT_EQ(field.read(options), expected) << context << ": field of option " << field.name;
    }
}

}  // namespace

TEST(CmdlineOptionsTest, RegistersTheSixteenOptionsInOrder)
{
    struct Expected {
        std::string name;
        bool takesValue;
    };
    const std::vector<Expected> expected = {
        {"gameId", true}, {"command", true}, {"waitForPreviousInstance", false}, {"runWithoutUpdating", false},
        {"cefLogging", true}, {"debugLaunch", false}, {"skipServiceRunningCheck", false}, {"showDebugWindow", false},
        {"deelevated", false}, {"installationPath", true}, {"bundlePath", true}, {"clientPath", true},
        {"path", true}, {"channel", true}, {"fallbackRun", false}, {"forceUpdate", false},
    };
    const CmdlineOptions options = Parse({});
    const auto& set = options.getOptionSet();
    // Has to stop the test on a mismatch, because the loop indexes `expected` once per registered
    // option and would run past its end.
    ASSERT_EQ(static_cast<size_t>(std::distance(set.begin(), set.end())), expected.size());
    size_t index = 0;
    for (const auto& option : set) {
        SCOPED_TRACE(expected[index].name);
        EXPECT_EQ(option.fullName(), expected[index].name);
        EXPECT_EQ(option.shortName(), "");
        EXPECT_FALSE(option.required());
        EXPECT_FALSE(option.repeatable());
        EXPECT_EQ(option.takesArgument(), expected[index].takesValue);
        if (option.takesArgument()) {
            EXPECT_TRUE(option.argumentRequired());
            EXPECT_EQ(option.argumentName(), option.fullName());
        }
        EXPECT_NE(option.callback(), nullptr);
        ++index;
    }
    EXPECT_EQ(Fields().size(), expected.size());
}

TEST(CmdlineOptionsTest, ParsesArgumentLists)
{
    using Map = CmdlineOptions::GivenOptions;
    struct Case {
        std::string description;
        std::vector<std::string> arguments;  // after the program path
        Map given;
        // When a value comes from the next argument, the value is consumed but the option's own
        // text stays in this list; with "=" or ":" nothing stays.
        std::vector<std::string> other;  // after the program path
        // One entry for each refused or repeated argument, quoted as typed and ended by "; ", in
        // argument order. Parsing goes on after each.
        std::string problems;
    };
    // A prefix counts only if a single option fits: --game is gameId, but --c fits command,
    // cefLogging, clientPath and channel, and --de fits debugLaunch and deelevated. A repeat is
    // judged after the name is resolved, so --GAME=2 repeats --gameId=1, and the first value
    // stays. A value is split off at the first "=" or ":", which leaves /a=b:c whole. After a lone
    // -- nothing is parsed, and the -- itself is kept.
    const std::vector<Case> cases = {
        {"no arguments", {}, {}, {}, ""},
        {"value in the next argument", {"--gameId", "1453"}, {{"gameId", "1453"}}, {"--gameId"}, ""},
        {"value after =", {"--gameId=1453"}, {{"gameId", "1453"}}, {}, ""},
        {"value after :", {"--gameId:7"}, {{"gameId", "7"}}, {}, ""},
        {"empty value after =", {"--gameId="}, {{"gameId", ""}}, {}, ""},
        {"name in upper case", {"--GAMEID=5"}, {{"gameId", "5"}}, {}, ""},
        {"unambiguous prefix", {"--game=5"}, {{"gameId", "5"}}, {}, ""},
        {"prefix of a flag in other case", {"--DEB"}, {{"debugLaunch", ""}}, {}, ""},
        {"flag in other case", {"--FORCEUPDATE"}, {{"forceUpdate", ""}}, {}, ""},
        {"ambiguous prefix", {"--c=x"}, {}, {}, "Failed parsing option --c=x, ignoring; "},
        {"ambiguous flag prefix", {"--de"}, {}, {}, "Failed parsing option --de, ignoring; "},
        {"unknown option", {"--nope=1", "--gameId=2"}, {{"gameId", "2"}}, {}, "Failed parsing option --nope=1, ignoring; "},
        {"duplicate", {"--gameId=1", "--gameId=2"}, {{"gameId", "1"}}, {}, "Ignoring duplicate option --gameId=2; "},
        {"duplicate through a prefix", {"--gameId=1", "--GAME=2"}, {{"gameId", "1"}}, {}, "Ignoring duplicate option --GAME=2; "},
        {"platform-added argument", {"-psn_0_1234", "--path=/g"}, {{"path", "/g"}}, {},
         "Failed parsing option -psn_0_1234, ignoring; "},
        {"flag with a value", {"--debugLaunch=1"}, {}, {}, "Failed parsing option --debugLaunch=1, ignoring; "},
        {"next argument taken as value even when it looks like an option", {"--gameId", "--debugLaunch"},
         {{"gameId", "--debugLaunch"}}, {"--gameId"}, ""},
        {"value-taking option last without its value", {"--forceUpdate", "--gameId"}, {{"forceUpdate", ""}},
         {"--gameId"}, ""},
        {"lone -- ends option parsing", {"--forceUpdate", "--", "--gameId=5", "-x"}, {{"forceUpdate", ""}},
         {"--", "--gameId=5", "-x"}, ""},
        {"plain arguments and a lone -", {"file.txt", "--path=/games/a b", "-", "--channel=beta"},
         {{"channel", "beta"}, {"path", "/games/a b"}}, {"file.txt", "-"}, ""},
        {"value holding = and :", {"--path=/a=b:c"}, {{"path", "/a=b:c"}}, {}, ""},
        {"problems accumulate in order", {"--c=x", "--gameId=1", "--gameId=1", "-psn_0_1"}, {{"gameId", "1"}}, {},
         "Failed parsing option --c=x, ignoring; Ignoring duplicate option --gameId=1; "
         "Failed parsing option -psn_0_1, ignoring; "},
        {"all sixteen options",
         {"--gameId=1", "--command=launch", "--waitForPreviousInstance", "--runWithoutUpdating", "--cefLogging=verbose",
          "--debugLaunch", "--skipServiceRunningCheck", "--showDebugWindow", "--deelevated", "--installationPath=/i",
          "--bundlePath=/b", "--clientPath=/c", "--path=/p", "--channel=beta", "--fallbackRun", "--forceUpdate"},
         {{"gameId", "1"}, {"command", "launch"}, {"waitForPreviousInstance", ""}, {"runWithoutUpdating", ""},
          {"cefLogging", "verbose"}, {"debugLaunch", ""}, {"skipServiceRunningCheck", ""}, {"showDebugWindow", ""},
          {"deelevated", ""}, {"installationPath", "/i"}, {"bundlePath", "/b"}, {"clientPath", "/c"}, {"path", "/p"},
          {"channel", "beta"}, {"fallbackRun", ""}, {"forceUpdate", ""}},
         {}, ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.description + ": " + Join(c.arguments));
        const CmdlineOptions options = Parse(c.arguments);
        std::vector<std::string> other{kProgram};
        other.insert(other.end(), c.other.begin(), c.other.end());

        EXPECT_EQ(options.getProgramPath(), kProgram);
        EXPECT_EQ(options.getGivenOptions(), c.given);
        EXPECT_EQ(options.getOtherArguments(), other);
        EXPECT_EQ(options.getParseProblems(), c.problems);
        ExpectFieldsMatchGivenOptions(options, c.description);
    }
}

TEST(CmdlineOptionsTest, ArgcArgvConstructorParsesLikeTheList)
{
    const char* argv[] = {"prog", "--gameId", "42", "--runWithoutUpdating"};
    const CmdlineOptions options(4, argv);
    EXPECT_EQ(options.getProgramPath(), "prog");
    EXPECT_EQ(options.getGameId(), std::optional<std::string>("42"));
    EXPECT_TRUE(options.getRunWithoutUpdating());
    EXPECT_EQ(options.getOtherArguments(), (std::vector<std::string>{"prog", "--gameId"}));

    // With a count of 0 the array must not be read: argv[0] is "prog" here, and the path still has
    // to come back empty.
    const CmdlineOptions empty(0, argv);
    EXPECT_EQ(empty.getProgramPath(), "");
    EXPECT_TRUE(empty.getGivenOptions().empty());
    EXPECT_TRUE(empty.getOtherArguments().empty());
}

TEST(CmdlineOptionsTest, CreateArgumentNeitherQuotesNorEscapes)
{
    struct Case {
        std::string name, value, expected;
    };
    // An empty value drops the "=" and leaves the form of a flag. Spaces and quotes go through
    // unchanged, so the result is one element of an argument list and not text for a shell.
    const std::vector<Case> cases = {
        {"gameId", "5", "--gameId=5"},
        {"forceUpdate", "", "--forceUpdate"},
        {"path", "/a b=\"c\"", "--path=/a b=\"c\""},
    };
    EXPECT_FALSE(CmdlineOptions::IsWindows());
    for (const Case& c : cases) EXPECT_EQ(CmdlineOptions::createArgument(c.name, c.value), c.expected) << c.name;
}

TEST(CmdlineOptionsTest, RebuildsArgumentsInNameOrder)
{
    const CmdlineOptions options = Parse({"--path=/a", "--gameId=3", "--forceUpdate"});
    // The order follows the sorted option names, not the order typed, which began with --path.
    const std::vector<std::string> expected = {"--forceUpdate", "--gameId=3", "--path=/a"};
    EXPECT_EQ(options.createArgumentsList(), expected);

    const std::string quoted = options.createArgumentsStringQuoted();
    // Each argument is wrapped in a space and a quote on both sides, so two spaces meet between
    // neighbours. The lengths are 13, 10 and 9 plus 4 each, which makes 17 + 14 + 13 = 44.
    EXPECT_EQ(quoted, " \"--forceUpdate\"  \"--gameId=3\"  \"--path=/a\" ");
    EXPECT_EQ(quoted.size(), 44u);

    const CmdlineOptions none = Parse({});
    EXPECT_TRUE(none.createArgumentsList().empty());
    EXPECT_EQ(none.createArgumentsStringQuoted(), "");
}

// What one deliverable rebuilds, the other must parse back to the same options.
TEST(CmdlineOptionsTest, RebuiltArgumentsParseBackToTheSameOptions)
{
    // An empty value has to be rebuilt in a form that shows it is complete. A bare --channel would
    // take --clientPath=/y as its value in the second case, and in the third it would come last
    // and be lost.
    const std::vector<std::vector<std::string>> cases = {
        {"--gameId", "1453", "--path=/games/a b", "--debugLaunch", "-psn_0_1"},
        {"--channel=", "--clientPath=/y"},  // an empty value must not swallow the next argument
        {"--bundlePath=", "--cefLogging=", "--channel="},
        {"--gameId=1", "--command=launch", "--waitForPreviousInstance", "--runWithoutUpdating", "--cefLogging=verbose",
         "--debugLaunch", "--skipServiceRunningCheck", "--showDebugWindow", "--deelevated", "--installationPath=/i",
         "--bundlePath=/b", "--clientPath=/c", "--path=/p:q=r", "--channel=beta", "--fallbackRun", "--forceUpdate"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(Join(arguments));
        const CmdlineOptions first = Parse(arguments);
        const CmdlineOptions second = Parse(first.createArgumentsList());
        EXPECT_EQ(second.getGivenOptions(), first.getGivenOptions());
        // The refused -psn_0_1 of the first case is not rebuilt, so the second parse has nothing
        // to report. Rebuilt options also carry their value in the same argument, so even --gameId
        // 1453 leaves only the program path among the other arguments.
        EXPECT_EQ(second.getParseProblems(), "");
        EXPECT_EQ(second.getOtherArguments(), std::vector<std::string>{kProgram});
        ExpectFieldsMatchGivenOptions(second, "parsed back");
    }
}

TEST(CmdlineOptionsTest, SettersReplaceParsedValues)
{
    struct Case {
        std::string description;
        // Either empty or just the option that the setter writes; the check of `wasGiven` takes a
        // non-empty list to mean the option was there already.
        std::vector<std::string> arguments;
        std::function<void(CmdlineOptions&)> set;
        std::string name;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"channel over a parsed one", {"--channel=x"}, [](CmdlineOptions& o) { o.setUpdateChannel("beta"); },
         Names::CHANNEL, "beta"},
        {"game id over a parsed one", {"--gameId=1"}, [](CmdlineOptions& o) { o.setGameId("2"); }, Names::GAME_ID, "2"},
        {"game id never given", {}, [](CmdlineOptions& o) { o.setGameId("7"); }, Names::GAME_ID, "7"},
        {"game path", {"--path=/old"}, [](CmdlineOptions& o) { o.setGamePath("/new"); }, Names::GAME_PATH, "/new"},
        {"bundle path", {}, [](CmdlineOptions& o) { o.setBundlePath("/b.app"); }, Names::BUNDLE_PATH, "/b.app"},
        {"installation path", {"--installationPath=/i"}, [](CmdlineOptions& o) { o.setInstallationPath("/j"); },
         Names::INSTALLATION_PATH, "/j"},
        {"client path", {}, [](CmdlineOptions& o) { o.setClientPath("/c"); }, Names::CLIENT_PATH, "/c"},
        {"run without updating", {}, [](CmdlineOptions& o) { o.setRunWithoutUpdating(); }, Names::RUN_WITHOUT_UPDATING, ""},
        {"run without updating twice", {"--runWithoutUpdating"}, [](CmdlineOptions& o) { o.setRunWithoutUpdating(); },
         Names::RUN_WITHOUT_UPDATING, ""},
        {"fallback", {}, [](CmdlineOptions& o) { o.setFallback(); }, Names::FALLBACK_RUN, ""},
        {"wait for previous instance", {}, [](CmdlineOptions& o) { o.setWaitForPreviousInstance(); },
         Names::WAIT_FOR_PREVIOUS_INSTANCE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        CmdlineOptions options = Parse(c.arguments);
        const size_t before = options.getGivenOptions().size();
        c.set(options);

        EXPECT_EQ(options.getGivenOptions().at(c.name), c.value);
        // An unchanged size means the setter overwrote an entry, a larger one that it added an
        // entry. Calling setRunWithoutUpdating on a parsed flag therefore has to leave the size at
        // 1.
        const bool wasGiven = before == options.getGivenOptions().size();
        EXPECT_EQ(wasGiven, !c.arguments.empty()) << "setter must replace, not add, an entry";
        // A setter has two places to write, the field and the given options, and this catches one
        // that misses either.
        ExpectFieldsMatchGivenOptions(options, c.description);

        const auto rebuilt = options.createArgumentsList();
        EXPECT_EQ(rebuilt.size(), options.getGivenOptions().size());
        EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), CmdlineOptions::createArgument(c.name, c.value)), rebuilt.end());
    }
}

TEST(CmdlineOptionsTest, CopyIsIndependentOfTheOriginal)
{
    // Held in an optional so that it can be destroyed halfway through the test. The unknown --nope
    // gives it a problem text, so the comparison of problems below is not a match of two empty
    // texts.
    std::optional<CmdlineOptions> original(Parse({"--gameId=1", "--channel=x", "--nope", "--forceUpdate"}));
    CmdlineOptions copy(*original);
    EXPECT_EQ(copy.getGivenOptions(), original->getGivenOptions());
    EXPECT_EQ(copy.getOtherArguments(), original->getOtherArguments());
    EXPECT_EQ(copy.getParseProblems(), original->getParseProblems());
    EXPECT_EQ(copy.getProgramPath(), kProgram);
    ExpectFieldsMatchGivenOptions(copy, "copy");

    copy.setUpdateChannel("beta");
    EXPECT_EQ(original->getUpdateChannel(), "x");
    EXPECT_EQ(original->getGivenOptions().at("channel"), "x");

    // The copy's option callbacks must write into the copy, even once the original is gone.
    original.reset();
    // Goes past the parser straight to the callback. One still bound to the original would write
    // into a destroyed object and leave the copy at "1".
    copy.getOptionSet().getOption("gameId").callback()->invoke("gameId", "9");
    EXPECT_EQ(copy.getGameId(), std::optional<std::string>("9"));

    CmdlineOptions assigned = Parse({"--path=/z"});
    // Assignment has the same duty as copying: the earlier --path=/z disappears, and the callbacks
    // have to write into `assigned`, which the unset game path of `copy` confirms.
    assigned = copy;
    EXPECT_EQ(assigned.getGivenOptions(), copy.getGivenOptions());
    assigned.getOptionSet().getOption("path").callback()->invoke("path", "/w");
    EXPECT_EQ(assigned.getGamePath(), std::optional<std::string>("/w"));
    EXPECT_EQ(copy.getGamePath(), std::nullopt);
}

TEST(CmdlineOptionsTest, CommandStringsHaveTheirValues)
{
    namespace Commands = OrvaneClient::CommandStrings;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Commands::Launch, "launch"},
        {Commands::Installed, "installed"},
        {Commands::UninstallStart, "uninstallStart"},
        {Commands::UninstallComplete, "uninstallComplete"},
        {Commands::Shutdown, "shutdown"},
        {Commands::InstallService, "installService"},
    };
    for (const auto& [constant, text] : cases) EXPECT_EQ(constant, text);
    // One constant goes through the parser as well, as the value of --command in the next
    // argument.
    EXPECT_EQ(Parse({"--command", Commands::Installed}).getCommand(), std::optional<std::string>("installed"));
}
