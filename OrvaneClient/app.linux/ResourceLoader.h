// Fetches one game card resource a second time, for the web cache, and writes it to its place
// there. The answer's body is written only for a status of 200 to 299 (an error page must not
// replace a good cached copy), through a temporary file renamed over the destination, so a file in
// the cache is whole or absent; folders are made with 0777 and the file with 0666, both narrowed by
// the umask. Nothing follows a symbolic link at the destination. A failure logs "Failed to download
// resource with download path %s" under "HttpTraffic" and leaves the destination as it was.
// Start() returns at once; the fetch runs on the session's thread and ends there, calling `done`
// (when given) with whether the file was written. The loader keeps itself alive until then.
#pragma once

#include <functional>
#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

class ResourceLoader {
public:
    using Done = std::function<void(bool written)>;

    // Takes a reference to `request`. With a null session the fetch fails at once.
    static void Start(SoupSession* session, SoupMessage* request, const std::string& destinationPath,
                      Done done = Done());

    // Writes `bytes` to `path` as described above; false (logged) when it could not.
    static bool WriteWhole(const std::string& path, const char* bytes, size_t size);
};
