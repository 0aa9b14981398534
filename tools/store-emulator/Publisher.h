// Publishes products into the emulator's data folder (StoreLayout): it reads a plain folder of game
// files plus a small JSON description, computes sizes and MD5 hashes, writes the depot and product
// manifests, the redistributables repository and the CDN objects, optionally storing files as
// zip-compressed 6 MiB parts (each part a small zip archive with one entry). It also publishes the
// updater's file lists with one zip archive per file.
//
// Description (JSON object; folders are relative to the description's folder):
//   "gameId"            product identifier (root game id, decimal digits), required
//   "installDirectory"  required; relative, without "." or ".." (clients install into it)
//   "timestamp"         optional; default: now, and always later than the previous publication
//   "disableSync"       optional
//   "gameIDs"           written to the manifest as given (base game and add-ons)
//   "supportCommands"   [{"gameID", "executable", "argument"}]
//   "depots"            [{"name", "folder", "gameIDs", "languages"?, "compressed"?, "packed"?,
//                         "support"?, "hidden"?: [paths], "generated"?: [{"path", "size", "seed"}]}]
//   "redistributables"  [{"redist", "folder"?, "languages"?, "executable"?, "argument"?, "targetDir"?}]
//   "gamecard"          optional folder copied as the game card pages (links inside are skipped)
// "packed" stores the uncompressed files of a depot back to back in one object (each file has its
// own offset). "generated" files are made of deterministic text from their seed, so a large sample
// needs no committed data; their "size" is a whole number up to Limits::maxGeneratedSize, and the
// free space is checked before each file is written. Game identifiers are decimal strings; a path
// appears once per depot and never as both a file and a folder; a redistributable brings files
// unless an earlier publication did. Compressed parts hold one entry named "part<index>".
//
// Publishing is serialised within the process; documents are replaced atomically, so a running
// emulator may serve while a product is published.
#pragma once

#include "store-emulator/StoreLayout.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvaneEmulator {

class Publisher {
public:
    // Fixed unit of a compressed part: every part but the last inflates to exactly this size.
    static const uint64_t kCompressedPartSize = 6291456;

    struct PublishedProduct {
        std::string gameId;
        uint64_t timestamp = 0;
        std::string rootManifest;                 // name of the product manifest
        std::vector<std::string> depotManifests;  // names, in description order
    };

    struct UpdateDescription {
        std::string folder;      // files to publish, walked recursively
        std::string kind = "client";  // "client" or "core"
        std::string channel;     // empty: the default channel
        std::string version;     // the list's "version"
        std::string pathPrefix;  // joined before each relative path, e.g. "OrvaneClient.app"
    };

    struct Limits {
        // The largest "generated" file accepted.
        uint64_t maxGeneratedSize = 8ull * 1024 * 1024 * 1024;
        // When set and raised (from any thread), a running publication stops at its next chunk
        // and fails; what it wrote is never referenced.
        const std::atomic<bool>* cancel = nullptr;
    };

    explicit Publisher(StoreLayout layout);
    Publisher(StoreLayout layout, Limits limits);

    bool publishProduct(const std::string& descriptionFile, PublishedProduct& result, std::string& error);
    bool publishProductJson(const std::string& descriptionJson, const std::string& sourceRoot, PublishedProduct& result,
                            std::string& error);

    // Writes the file list "orvane-<kind>-files-<platform>[-<channel>].json" and its archives;
    // `listName` receives the list's name.
    bool publishUpdate(const UpdateDescription& update, std::string& listName, std::string& error);

    // The deterministic content of a generated file (also used by tests to know what to expect).
    static std::string GeneratedContent(uint64_t size, uint64_t seed);

private:
    StoreLayout m_layout;
    Limits m_limits;
};

}  // namespace OrvaneEmulator
