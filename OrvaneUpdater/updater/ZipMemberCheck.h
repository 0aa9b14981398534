// Reads the central directory of a zip archive and says whether every member unpacks as a plain
// file or folder below the folder it is unpacked into: a member named with an absolute path,
// with a ".." component or a backslash, or stored as a symbolic link (or any other special
// file) is refused before the archive is handed to unzip. Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace OrvaneClient {

class ZipMemberCheck {
public:
    // True when `archive` (the whole file) is a zip whose members are all safe; `members`
    // receives their names. False with the reason (naming the member) otherwise.
    static bool Check(const std::string& archive, std::vector<std::string>& members, std::string& reason);
};

}  // namespace OrvaneClient
