// Remembers the short-lived "secure" download links the store hands out per file, so a file's
// link is fetched once rather than once per part. Entries are keyed by (first, second): the first
// and last elements of the file's repository path. A list in insertion order with an index by key
// (a game of thousands of files looks one up per part); every operation but tokenizeUrl holds one
// mutex, so task threads and the polling thread may share it.
#pragma once

#include <list>
#include <map>
#include <string>

#include <Poco/Optional.h>

#include "common/GMutex.h"

namespace OrvaneClient {

// One cached link. `first` is the first "/"-separated element of the repository path (or the
// product identifier for a one-element path), `second` its last element.
struct SecureUrlInfo {
    SecureUrlInfo() = default;
    SecureUrlInfo(const std::string& first, const std::string& second, bool isRedist)
        : first(first), second(second), isRedist(isRedist)
    {
    }

    std::string first;
    std::string second;
    std::string secureUrl;  // empty until fetched
    bool isRedist = false;
};

// What a lookup matches: both texts equal byte for byte.
struct SecureUrlQuery {
    std::string first;
    std::string second;
};

class SecureUrlCache {
public:
    // Splits `path` at "/" (white space around each piece trimmed, empty pieces kept, a trailing
    // "/" adding none). One piece: `second` = it, `first` untouched. Two or more: the first and
    // the last. None: both untouched.
    static void tokenizeUrl(const std::string& path, std::string& first, std::string& second);

    // Appends a copy unless (first, second) is cached already; an existing entry keeps its link.
    void addItem(const SecureUrlInfo& info);
    void removeItem(const SecureUrlInfo& info);
    bool findItem(const SecureUrlInfo& info);
    Poco::Optional<SecureUrlInfo> findBinaryFileInCache(const SecureUrlQuery& query);
    void clear();
    // "{ (first, second)[(r)] -> link; ... }" for the debug log.
    std::string dumpContents();

private:
    std::list<SecureUrlInfo>::iterator find(const std::string& first, const std::string& second);

    GMutex m_mutex;
    std::list<SecureUrlInfo> m_items;
    std::map<std::pair<std::string, std::string>, std::list<SecureUrlInfo>::iterator> m_index;
};

}  // namespace OrvaneClient
