// The desktop launcher of an installed game: "$XDG_DATA_HOME/applications/orvane-<gameId>.desktop"
// (else ~/.local/share/applications), whose entry starts the desktop client for that game. The
// game's name and icon come from its information files; they and every path are outside input, so
// each value is escaped as a Desktop Entry value (and Exec arguments quoted as the Exec key wants):
// no name or path can end a line, add a key or change what Exec runs. The file is replaced
// atomically. Stateless; safe from any thread.
#pragma once

#include <string>

#include "common/Status.h"

namespace OrvaneClient {

class GameLauncherFile {
public:
    struct Game {
        std::string gameId;
        std::string name;         // shown in menus; the game id when empty
        std::string iconPath;     // absolute path of the icon file; none when empty
        std::string libraryPath;  // the client's --path for the game
    };

    // Only ids made of letters, digits, '_' and '-' name a launcher file.
    static bool IsUsableGameId(const std::string& gameId);
    // $XDG_DATA_HOME/applications when XDG_DATA_HOME is absolute, else ~/.local/share/applications.
    static std::string ApplicationsFolder();
    static std::string PathFor(const std::string& gameId);

    // The entry's text for `game` started by the client program `clientProgram` (absolute), or
    // empty with `status` set when a value cannot be written as the format allows (a path with
    // control characters or that is not UTF-8, an unusable game id).
    static std::string Contents(const Game& game, const std::string& clientProgram, Status& status);

    // Writes the launcher (creating the folder), replacing an earlier one.
    static Status Write(const Game& game, const std::string& clientProgram);
    // Removes the launcher; a missing one is fine.
    static Status Remove(const std::string& gameId);

    // `game` with its name and icon read from the information files in `gameFolder` (the game id
    // and library are kept); a folder without them leaves the name and icon as they are.
    static Game WithInformationFrom(Game game, const std::string& gameFolder);

    // The client program next to orvane-cli at `cliProgram`: "OrvaneClient" in the same folder (a
    // package's /usr/bin), else the bundle of the build folder. Empty when neither exists.
    static std::string ClientProgramBeside(const std::string& cliProgram);

    // Desktop Entry escapes of a string value: backslash, newline, tab and carriage return, and a
    // leading space.
    static std::string EscapeValue(const std::string& text);
    // One Exec argument: quoted when it holds a reserved character, '"', '`', '$' and '\' escaped
    // inside the quotes, '%' doubled. (EscapeValue is applied to the whole Exec line after.)
    static std::string QuoteExecArgument(const std::string& argument);
};

}  // namespace OrvaneClient
