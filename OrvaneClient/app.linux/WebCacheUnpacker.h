// Unpacks the client bundle's game card archive (".webcache.zip" at the bundle's top level) into
// the game's web cache folder, once: when anything exists at the folder already, it is left as it
// is (the resolver decides whether it is used). The folder is created with 0777 narrowed by the
// umask, the archive copied in, unpacked with "/usr/bin/unzip" and the copy removed. Failures log
// the warning "Unable to copy webcache resources to %s" and leave the client running.
// Blocks until done; the shell runs it on its "Web Cache Copy Thread".
#pragma once

#include <string>

class WebCacheUnpacker {
public:
    static const char* const kArchiveName;  // ".webcache.zip"

    // The game's folder: the web cache path joined with `gameId`.
    static std::string FolderFor(const std::string& gameId);
    // Returns false when it logged a failure; true when it unpacked or had nothing to do.
    static bool Run(const std::string& bundlePath, const std::string& gameId);
};
