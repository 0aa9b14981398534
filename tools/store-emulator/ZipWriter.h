// Builds a small zip archive holding exactly one entry, in memory: the stored form of a compressed
// file part and of an updater archive. Stateless; safe from any thread.
#pragma once

#include <string>

namespace OrvaneEmulator {

class ZipWriter {
public:
    // A zip archive whose one entry `entryName` (a plain file name) inflates to `content`, with
    // the Unix permission bits `mode` recorded for the unpacking side.
    // False, with the reason in `error`, when the archive cannot be built.
    static bool SingleEntryArchive(const std::string& entryName, const std::string& content, std::string& archive,
                                   std::string& error, unsigned mode = 0644);
};

}  // namespace OrvaneEmulator
