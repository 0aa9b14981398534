// One way to start or open something that belongs to a game: a program to run (file task) or a
// web page to open (URL task), as a game's information file lists it. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

namespace OrvaneClient {

enum EPlayTaskType : int32_t {
    PTT_None = 0,
    PTT_FileTask = 4,
    PTT_URLTask = 5,
};

class PlayTaskStruct {
public:
    PlayTaskStruct() = default;
    // An empty task (type none) that remembers the folder programs run in and the game it belongs to.
    PlayTaskStruct(const std::string& workingDir, const std::string& gameName);

    // Reads one task object. False when it has no "type", when a URL task has neither "link" nor
    // "Link", or when a file task has no "path"; an unknown type is kept as a task of type none.
    bool deserializeFromJSON(const Poco::JSON::Object::Ptr& object);

    // What the task does: type, path, arguments, working folder and link. Name, game name and the
    // primary flag are presentation only.
    bool operator==(const PlayTaskStruct& other) const;
    bool operator!=(const PlayTaskStruct& other) const { return !(*this == other); }

    EPlayTaskType taskType = PTT_None;
    std::string gameName;
    std::string name;
    std::string path;
    std::string arguments;
    std::string workingDir;
    std::string link;
    bool isPrimary = false;
};

}  // namespace OrvaneClient
