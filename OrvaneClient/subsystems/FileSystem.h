// The file operations of the synchronizer: create a file at its full size, write or inflate data at
// an offset, move, delete. Every path is a full path. Stateless and safe from any thread, but two
// calls on the same file are not coordinated. None throws: each failure logs one error line and
// returns false.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace OrvaneClient {

class FileSystem {
public:
    // Ensures the parent folder exists. Keeps an existing file of exactly `size` bytes untouched;
    // otherwise replaces whatever is there with a file of `size` zero bytes.
    static bool createNewFile(const std::string& path, uint64_t size);

    // Removes a file (not a folder). A missing file is an error.
    static bool deleteFile(const std::string& path);

    // Removes a folder: with `onlyIfEmpty` only when it has no entries (a non-empty folder stays
    // and counts as success), otherwise with everything in it. Anything that is not a folder
    // (nothing at all, a file, a symbolic link) is left alone and counts as success.
    static bool deleteDir(const std::string& path, bool onlyIfEmpty);

    // Nothing to do on this platform: files starting with "." are hidden already.
    static bool setHidden(const std::string& path);

    // Creates the folder and missing parents; an existing folder counts as success.
    static bool createDir(const std::string& path);

    // Writes `size` bytes at `offset`, creating the file when missing and never truncating it.
    static bool writeToFile(const std::string& path, uint64_t offset, const void* data, size_t size);

    // Inflates the zip archive read from `input` into the file at `offset` (see DecompressOneFile),
    // creating the file when missing and never truncating it. Broken entries are skipped; a broken
    // archive fails.
    static bool uncompressBufferToFile(std::istream& input, const std::string& path, uint64_t offset);

    // Replaces `to` (file or folder) with `from`, creating `to`'s folder. Fails without touching
    // `to` when `from` does not exist; fails without a line of its own when `to` cannot be
    // cleared or its folder not created.
    static bool moveFile(const std::string& from, const std::string& to);

    // The size of the file at `path`; false for a folder, a missing path or any error.
    static bool getFileSize(const std::string& path, uint64_t& size);
};

}  // namespace OrvaneClient
