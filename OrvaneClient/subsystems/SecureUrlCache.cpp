/*
 * Keeps each cached link in a list and finds it through a map from its (first, second) pair to a
 * list iterator. Those iterators stay valid while other entries come and go, because a std::list
 * never moves its nodes. Adding, removing and clearing therefore change both containers under a
 * single lock, and lookups go through the private find.
 */
#include "subsystems/SecureUrlCache.h"

#include <iterator>
#include <vector>

#include <Poco/String.h>

#include "common/ScopedLock.h"

namespace OrvaneClient {

void SecureUrlCache::tokenizeUrl(const std::string& path, std::string& first, std::string& second)
{
    // A leading "/" yields an empty first piece; the loop ends before a trailing "/" can add one.
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        tokens.push_back(Poco::trim(path.substr(start, end - start)));
        // Steps past the "/"; for the last piece this gives size + 1, which ends the loop. "a/b/c"
        // starts pieces at 0, 2 and 4, then stops at 6.
        start = end + 1;
    }
    if (tokens.size() == 1) {
        second = tokens[0];
    } else if (tokens.size() >= 2) {
        first = tokens.front();
        second = tokens.back();
    }
}

std::list<SecureUrlInfo>::iterator SecureUrlCache::find(const std::string& first, const std::string& second)
{
    // REQUIRES: m_mutex held.
    const auto found = m_index.find(std::make_pair(first, second));
    return found == m_index.end() ? m_items.end() : found->second;
}

void SecureUrlCache::addItem(const SecureUrlInfo& info)
{
    ScopedLock lock(&m_mutex);
    // isRedist is not part of the key, so entries differing only in that flag count as duplicates.
    if (find(info.first, info.second) != m_items.end()) return;
    m_items.push_back(info);
    m_index.emplace(std::make_pair(info.first, info.second), std::prev(m_items.end()));
}

void SecureUrlCache::removeItem(const SecureUrlInfo& info)
{
    ScopedLock lock(&m_mutex);
    const auto found = find(info.first, info.second);
    if (found == m_items.end()) return;
    // The index entry goes first, since its key is read from the list node that the next line
    // destroys.
    m_index.erase(std::make_pair(found->first, found->second));
    m_items.erase(found);
}

bool SecureUrlCache::findItem(const SecureUrlInfo& info)
{
    ScopedLock lock(&m_mutex);
    return find(info.first, info.second) != m_items.end();
}

Poco::Optional<SecureUrlInfo> SecureUrlCache::findBinaryFileInCache(const SecureUrlQuery& query)
{
    ScopedLock lock(&m_mutex);
    const auto found = find(query.first, query.second);
    if (found == m_items.end()) return Poco::Optional<SecureUrlInfo>();
    // The copy is made before the lock is released, so it outlives a later removal of the entry.
    return Poco::Optional<SecureUrlInfo>(*found);
}

void SecureUrlCache::clear()
{
    ScopedLock lock(&m_mutex);
    m_index.clear();
    m_items.clear();
}

std::string SecureUrlCache::dumpContents()
{
    ScopedLock lock(&m_mutex);
    std::string text = "{ ";
    for (const auto& item : m_items) {
        text += "(" + item.first + ", " + item.second + ")";
        if (item.isRedist) text += "(r)";
        text += " -> " + item.secureUrl + "; ";
    }
    text += " }";
    return text;
}

}  // namespace OrvaneClient
