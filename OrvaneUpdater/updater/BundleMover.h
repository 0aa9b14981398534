// Puts verified downloaded files into the client bundle so that at every instant each bundle file
// is whole, either its old content or its new one, even when the process is killed mid-way:
//   1. the new file is staged beside its target as ".<name>.orvane-new" (a hard link to the
//      downloaded copy, or a copy when the download folder is on another filesystem) and
//      flushed to the disk;
//   2. the old file is kept as a hard link (or copy) in ".orvane-replaced/<name>" beside it;
//   3. the staged file is renamed over the target and the folder flushed (the atomic step);
//   4. the downloaded copy is removed and the kept old file goes to the user's Trash.
// Leftovers of a run killed between those steps are removed before the next attempt on that
// target. Every folder is reached with SafeTree, so no link inside the bundle is followed.
//
// Belongs to the updater's one thread. Failures are Status results; nothing is logged but the
// Trash fallback warning.
#pragma once

#include <string>

#include "common/Status.h"
#include "updater/ScopedFd.h"

namespace OrvaneClient {

class UpdateableFile;

class BundleMover {
public:
    BundleMover(std::string installationPath, std::string downloadFolder);

    // Opens (creating when missing) the folder the file's target lives in.
    ScopedFd openTargetFolder(const UpdateableFile& file, Status& status) const;
    // Moves the file's downloaded copy onto its target in the folder `targetFolder`.
    Status place(const UpdateableFile& file, int targetFolder) const;

    // Names of the two leftovers beside a target called `name`.
    static std::string StagedName(const std::string& name) { return "." + name + ".orvane-new"; }
    static const char* ReplacedFolderName() { return ".orvane-replaced"; }

private:
    std::string m_installationPath;
    std::string m_downloadFolder;
};

}  // namespace OrvaneClient
