/*
 * Looks up a directory's path, falling back on a static empty string so the returned reference
 * stays valid.
 */
#include "client/DirInfo.h"

namespace OrvaneClient {

const std::string& DirInfo::getPath() const
{
    static const std::string kNone;
    return m_definition ? m_definition->getPath() : kNone;
}

}  // namespace OrvaneClient
