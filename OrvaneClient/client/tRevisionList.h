// The game identifiers one installation covers, in order: the base game first, then the chosen
// add-ons. A plain value; copies are deep and any thread may use its own copy.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace OrvaneClient {

class tRevisionList : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
    tRevisionList() = default;
    tRevisionList(const std::vector<std::string>& ids) : std::vector<std::string>(ids) {}
    tRevisionList(std::vector<std::string>&& ids) : std::vector<std::string>(std::move(ids)) {}

    // Exact text comparison: identifiers are opaque, "01" is not "1".
    bool containsGID(const std::string& gameId) const;
};

}  // namespace OrvaneClient
