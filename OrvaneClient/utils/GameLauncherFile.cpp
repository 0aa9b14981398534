/*
 * Builds, writes and removes the menu entry that starts a game through the client. Write asks
 * Contents for the text first, and only when that succeeds creates the folder and replaces the
 * file at PathFor. Contents checks the id and paths, cleans the name, then applies two layers of
 * escaping: QuoteExecArgument for each argument and EscapeValue for the finished value. Nothing is
 * kept between calls; the target folder is worked out from the environment each time.
 */
#include "utils/GameLauncherFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "client/MiniManifestLoader.h"
#include "common/ApplicationEnvironment.h"
#include "common/DurableFile.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid one.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // The caller must pass an `i` below text.size(). The high bits of this first byte give the
    // sequence length, and its remaining bits start the code point.
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its
    // continuation bytes.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by length, so C0 80 (length 2, code 0) fails because 0 is below 0x80.
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Newline, tab and carriage return are let through because EscapeValue has an escape for each of
// them; other control characters have none there.
bool HasControlOtherThanWhitespace(const std::string& text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F) return true;
    }
    return false;
}

// A name for menus: one line of valid UTF-8 without control characters, trimmed.
std::string MenuName(const std::string& name)
{
    std::string clean;
    for (size_t i = 0; i < name.size();) {
        const size_t length = Utf8SequenceLength(name, i);
        if (length == 0) {
            clean += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            // Moves one byte only, so a valid character right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Control characters become spaces rather than vanish, so "A\nB" reads "A B" and its words
        // stay apart. Multi-byte sequences are copied whole.
        clean += (length == 1 && (c < 0x20 || c == 0x7F)) ? std::string(" ") : name.substr(i, length);
        i += length;
    }
    const size_t first = clean.find_first_not_of(' ');
    // A name made only of blanks gives an empty string, which Contents replaces with a name built
    // from the game id.
    if (first == std::string::npos) return std::string();
    return clean.substr(first, clean.find_last_not_of(' ') - first + 1);
}

// A path that can be written as a value and read back unchanged.
bool IsWritablePath(const std::string& path)
{
    return !path.empty() && path[0] == '/' && IsValidUtf8(path) && !HasControlOtherThanWhitespace(path);
}

// An empty HOME counts as unset, so the result is never empty.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME")) {
        if (*home) return home;
    }
    return "/";
}

}  // namespace

// The id becomes part of a file name and of a command argument. Without '/' and '.' in the allowed
// set it cannot lead out of the applications folder.
bool GameLauncherFile::IsUsableGameId(const std::string& gameId)
{
    if (gameId.empty() || gameId.size() > 64) return false;
    for (char c : gameId) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string GameLauncherFile::ApplicationsFolder()
{
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        if (data[0] == '/') return Utilities::AppendPath(data, "applications");
    }
    return Utilities::AppendPath(HomeFolder(), ".local/share/applications");
}

// Does not check the id itself: Write, through Contents, and Remove test it with IsUsableGameId
// before they come here.
std::string GameLauncherFile::PathFor(const std::string& gameId)
{
    return Utilities::AppendPath(ApplicationsFolder(), "orvane-" + gameId + ".desktop");
}

std::string GameLauncherFile::EscapeValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only a space at the very start is escaped, as readers drop blanks after the '=';
            // inner spaces stay as they are.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

// '%' starts a field code in Exec even inside quotes, so it is doubled in both results: /a b/50%
// becomes "/a b/50%%".
std::string GameLauncherFile::QuoteExecArgument(const std::string& argument)
{
    static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string doubled;
    for (char c : argument) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    // An empty argument takes the quoted route, because without the quotes it would disappear from
    // the command line.
    if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) return doubled;
    std::string quoted = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// `status` is set on every path, and the empty string is returned only together with an error.
std::string GameLauncherFile::Contents(const Game& game, const std::string& clientProgram, Status& status)
{
    if (!IsUsableGameId(game.gameId)) {
        status = Status::Error("cannot write a launcher for", game.gameId, "the game id is not a plain name");
        return std::string();
    }
    // Both paths end up on the Exec line, so either one failing stops the launcher; an unusable
    // icon path merely drops the icon.
    for (const std::string* path : {&clientProgram, &game.libraryPath}) {
        if (!IsWritablePath(*path)) {
            status = Status::Error("cannot write a launcher for game " + game.gameId + " with", *path,
                                   "not an absolute UTF-8 path without control characters");
            return std::string();
        }
    }
    std::string name = MenuName(game.name);
    if (name.empty()) name = "Game " + game.gameId;
    // Each option is quoted together with its value, so a library path with spaces stays one
    // argument. The order of the layers matters: /a$b is quoted as "/a\$b", and EscapeValue below
    // then doubles the backslash to "/a\\$b". A reader undoes them in reverse.
    const std::string exec = QuoteExecArgument(clientProgram) + " " + QuoteExecArgument("--gameId=" + game.gameId) +
                             " " + QuoteExecArgument("--path=" + game.libraryPath);

    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n";
    text += "Name=" + EscapeValue(name) + "\n";
    text += "Comment=" + EscapeValue("Start " + name + " with Orvane") + "\n";
    text += "Exec=" + EscapeValue(exec) + "\n";
    // An icon path that cannot be written unchanged is left out: the menu shows a default.
    if (IsWritablePath(game.iconPath)) text += "Icon=" + EscapeValue(game.iconPath) + "\n";
    text += "Terminal=false\n"
            "Categories=Game;\n"
            "StartupNotify=true\n";
    status = Status::OK();
    return text;
}

Status GameLauncherFile::Write(const Game& game, const std::string& clientProgram)
{
    Status status;
    const std::string text = Contents(game, clientProgram, status);
    // Leaves before anything touches the disk, so a refused game creates no folder.
    if (!status.ok()) return status;
    const std::string folder = ApplicationsFolder();
    try {
        Poco::File(folder).createDirectories();
    } catch (const Poco::Exception& e) {
        return Status::FromException("cannot create", folder, e);
    }
    // 0644 as other launchers: nothing secret, and the desktop reads it.
    return DurableFile::Replace(PathFor(game.gameId), text, 0644);
}

Status GameLauncherFile::Remove(const std::string& gameId)
{
    // Write refuses such an id, so it has no launcher to remove, and the id never reaches a path.
    if (!IsUsableGameId(gameId)) return Status::OK();
    const std::string path = PathFor(gameId);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::IOError("cannot remove", path, errno);
    return Status::OK();
}

// Works on its own copy of `game`. Only non-empty values from the manifests replace the name and
// icon, so a partial manifest cannot blank what the caller supplied.
GameLauncherFile::Game GameLauncherFile::WithInformationFrom(Game game, const std::string& gameFolder)
{
    MiniManifestLoader loader(game.gameId, gameFolder);
    const MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
    if (contents) {
        if (!contents->name.empty()) game.name = contents->name;
        if (!contents->iconPath.empty()) game.iconPath = contents->iconPath;
    }
    return game;
}

std::string GameLauncherFile::ClientProgramBeside(const std::string& cliProgram)
{
    const Poco::Path cli(cliProgram);
    std::string folder = cli.parent().toString();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Asks whether this process may execute the path, not just whether it exists.
    auto executable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
    const std::string beside = Utilities::AppendPath(folder, "OrvaneClient");
    if (executable(beside)) return beside;
    // The build folder: tools/orvane-cli/orvane-cli beside OrvaneClient.app.
    Poco::Path build(cli.parent());
    // Starting from /b/tools/orvane-cli/, the two pops drop orvane-cli and then tools, leaving
    // /b/, where the bundle is looked up.
    build.popDirectory();
    build.popDirectory();
    const std::string bundled =
        Utilities::AppendPath(build.toString(), "OrvaneClient.app/Contents/MacOS/OrvaneClient");
    if (executable(bundled)) return Poco::Path(bundled).toString();
    return std::string();
}

}  // namespace OrvaneClient
