/*
 * Swaps downloaded files into the installed bundle one at a time. openTargetFolder() yields the
 * descriptor of the target's parent folder, and the caller hands that same descriptor to place(),
 * which stages, keeps, renames and cleans up relative to it. Path strings serve messages, except
 * where a folder has to be opened from its root or GIO needs a path. A failure before the rename
 * leaves the target with its old content; a failure in the cleanup after it is only logged,
 * because the new file is already in place.
 */
#include "updater/BundleMover.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include "common/Logger.h"
#include "updater/SafeTree.h"
#include "updater/UpdateableFile.h"

namespace OrvaneClient {

namespace {

// Serves both files and folders: syncing a folder's descriptor is what makes a rename inside it
// durable.
Status Flush(int fd, const std::string& path)
{
    if (::fsync(fd) != 0) return Status::IOError("cannot flush", path, errno);
    return Status::OK();
}

// Copies `fromName` in `fromFolder` to `toName` in `toFolder` (which must not exist), with the
// same permission bits, flushed.
Status CopyAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              const std::string& shownFrom, const std::string& shownTo)
{
    ScopedFd source(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return Status::IOError("cannot open", shownFrom, errno);
    struct stat info;
    if (::fstat(source.get(), &info) != 0) return Status::IOError("cannot read", shownFrom, errno);
    // O_EXCL makes an existing target an error instead of overwriting it. The umask may strip bits
    // from this mode, so the same bits are set again with fchmod once the data is written. Masking
    // with 0777 drops the set-user-ID, set-group-ID and sticky bits.
    ScopedFd target(::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             info.st_mode & 0777));
    if (!target.valid()) return Status::IOError("cannot create", shownTo, errno);
    std::vector<char> buffer(65536);
    while (true) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status::IOError("cannot read", shownFrom, errno);
        if (got == 0) break;
        // write may take fewer bytes than asked: with 65536 read and 40000 written, the next turn
        // starts at offset 40000 and asks for the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(target.get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return Status::IOError("cannot write", shownTo, errno);
            done += written;
        }
    }
    ::fchmod(target.get(), info.st_mode & 0777);
    return Flush(target.get(), shownTo);
}

// A hard link when both names are on one filesystem, a copy otherwise.
Status LinkOrCopy(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                  const std::string& shownFrom, const std::string& shownTo)
{
    if (::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) == 0) return Status::OK();
    const int error = errno;
    // Only errors meaning that a link cannot be made here lead to a copy: another filesystem,
    // links not permitted or not supported, or too many links on the file. Others, such as EEXIST
    // or ENOENT, are returned, since a copy would not cure them.
    if (error != EXDEV && error != EPERM && error != EMLINK && error != EOPNOTSUPP) {
        return Status::IOError("cannot link", shownTo, error);
    }
    return CopyAt(fromFolder, fromName, toFolder, toName, shownFrom, shownTo);
}

}  // namespace

BundleMover::BundleMover(std::string installationPath, std::string downloadFolder)
    : m_installationPath(std::move(installationPath)), m_downloadFolder(std::move(downloadFolder))
{
}

ScopedFd BundleMover::openTargetFolder(const UpdateableFile& file, Status& status) const
{
    const SafeTree::Components& components = file.getComponents();
    // The last component is the file itself, so the walk stops one short of it.
    return SafeTree::OpenFolder(m_installationPath, components, components.size() - 1, true, status);
}

// Needs at least one path component, and `targetFolder` must be the folder that openTargetFolder()
// returned for the same file.
Status BundleMover::place(const UpdateableFile& file, int targetFolder) const
{
    const SafeTree::Components& components = file.getComponents();
    const std::string& name = components.back();
    const std::string target = SafeTree::Join(m_installationPath, components);
    const std::string folderText = SafeTree::Join(m_installationPath, components, components.size() - 1);
    const std::string source = SafeTree::Join(m_downloadFolder, components);
    const std::string staged = StagedName(name);
    const std::string stagedText = folderText + "/" + staged;
    const std::string keptFolderText = folderText + "/" + ReplacedFolderName();

    Status status;
    // Nothing is created on the download side: a missing folder means there is no downloaded copy,
    // and the call fails before the bundle is touched.
    ScopedFd sourceFolder = SafeTree::OpenFolder(m_downloadFolder, components, components.size() - 1, false, status);
    if (!sourceFolder.valid()) return status;

    // Leftovers of a run that was stopped half-way through this target.
    status = SafeTree::RemoveAt(targetFolder, staged, stagedText);
    // Both leftovers must be gone first, because linkat, O_EXCL and mkdirat below each fail on a
    // name that exists.
    if (status.ok()) status = SafeTree::RemoveAt(targetFolder, ReplacedFolderName(), keptFolderText);
    if (!status.ok()) return status;

    const SafeTree::Kind existing = SafeTree::KindAt(targetFolder, name);
    if (existing == SafeTree::Kind::Link) return Status::Error("refusing to replace", target, "it is a symbolic link");
    if (existing != SafeTree::Kind::Missing && existing != SafeTree::Kind::File) {
        return Status::Error("refusing to replace", target, "it is not a regular file");
    }

    // Staging happens in the target's own folder because a rename is atomic only within one
    // filesystem.
    status = LinkOrCopy(sourceFolder.get(), name, targetFolder, staged, source, stagedText);
    if (!status.ok()) return status;
    {
        // A hard link has not been flushed yet, and its data must reach the disk before the rename
        // gives it the real name. O_NOFOLLOW also rejects a staged entry that is itself a symbolic
        // link.
        ScopedFd stagedFile(::openat(targetFolder, staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!stagedFile.valid()) return Status::IOError("cannot open", stagedText, errno);
        status = Flush(stagedFile.get(), stagedText);
        if (!status.ok()) return status;
    }

    bool keptOld = false;
    if (existing == SafeTree::Kind::File) {
        if (::mkdirat(targetFolder, ReplacedFolderName(), 0700) != 0) {
            return Status::IOError("cannot create", keptFolderText, errno);
        }
        ScopedFd kept(::openat(targetFolder, ReplacedFolderName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!kept.valid()) return Status::IOError("cannot open", keptFolderText, errno);
        // The kept link is a second name for the old file, so its content survives when the rename
        // takes over the first name.
        status = LinkOrCopy(targetFolder, name, kept.get(), name, target, keptFolderText + "/" + name);
        if (!status.ok()) return status;
        keptOld = true;
    }

    if (::renameat(targetFolder, staged.c_str(), targetFolder, name.c_str()) != 0) {
        return Status::IOError("cannot rename " + stagedText + " to", target, errno);
    }
    // An error here is returned although the target already has its new content.
    status = Flush(targetFolder, folderText);
    if (!status.ok()) return status;

    // With a hard link this drops just one of the file's names; the installed one stays.
    if (::unlinkat(sourceFolder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        Logger::LogWarning("Could not remove the downloaded copy %s: %s", source.c_str(), std::strerror(errno));
    }

    if (keptOld) {
        const std::string keptPath = keptFolderText + "/" + name;
        GFile* old = g_file_new_for_path(keptPath.c_str());
        GError* error = nullptr;
        if (!g_file_trash(old, nullptr, &error)) {
            Logger::LogWarning("Could not move the old %s to the Trash (%s); it is deleted instead.", target.c_str(),
                               error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        g_object_unref(old);
        // Runs whether or not the Trash accepted the file: it removes either the emptied folder or
        // the folder with the old file still in it.
        const Status removed = SafeTree::RemoveAt(targetFolder, ReplacedFolderName(), keptFolderText);
        if (!removed.ok()) Logger::LogWarning("%s", removed.message().c_str());
    }
    return Status::OK();
}

}  // namespace OrvaneClient
