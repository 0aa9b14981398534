/*
 * Finds an identifier by linear search; an empty list contains none.
 */
#include "client/tRevisionList.h"

#include <algorithm>

namespace OrvaneClient {

bool tRevisionList::containsGID(const std::string& gameId) const
{
    return std::find(begin(), end(), gameId) != end();
}

}  // namespace OrvaneClient
