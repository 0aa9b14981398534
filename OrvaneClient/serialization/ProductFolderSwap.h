// Replaces a product's whole store folder as one step, so that a process killed while a product
// is rewritten leaves either the old folder or the new one, never a mix of stores from both.
// The new stores are built in `<folder>.rewrite`; a marker file written after they are closed
// says the build is complete; the swap then renames the old folder away and the new one into
// place. Recover() finishes a swap whose marker exists and throws away a build whose marker does
// not, and is run before the folder is opened. Static; callers serialize access per product
// (the storage facade's lock). Failures return false with a reason; nothing throws or logs.
#pragma once

#include <string>

namespace OrvaneClient {

class ProductFolderSwap {
public:
    static std::string BuildFolder(const std::string& folder) { return folder + ".rewrite"; }
    static std::string RetiredFolder(const std::string& folder) { return folder + ".replaced"; }

    // Removes any earlier build and makes an empty build folder.
    static bool Prepare(const std::string& folder, std::string& error);
    // Flushes every file of the build to the disk, marks the build complete and swaps it into
    // place.
    static bool Commit(const std::string& folder, std::string& error);
    // Removes an unfinished build.
    static void Abandon(const std::string& folder);
    // Completes or rolls back what an interrupted Commit left.
    static bool Recover(const std::string& folder, std::string& error);
    // Removes the folder with any build or retired copy beside it.
    static bool RemoveAll(const std::string& folder, std::string& error);
};

}  // namespace OrvaneClient
