// The file operations of the installer, confined to one root folder (a game's installation
// folder, its support folder or its downloads folder). Every path given is relative to the root,
// "/"-separated, and is reached one component at a time from the root's descriptor without ever
// following a symbolic link: a folder on the way that is a link is refused with an error naming
// that link, so nothing is created, written, moved, changed or deleted through one, whoever put
// it there. A link as the last component is an item of its own (replaced or removed, never
// followed). Absolute paths and ".." components are refused; "" and "." components are skipped.
// The root's own path is trusted as given (a library reached through a link is the user's
// choice). Holds the root's descriptor; movable, not copyable; one thread at a time. Failures are
// results: false, with the path and the reason in the optional `status`, and no line of its own.
// New files and folders get 0666/0777 narrowed by the process umask.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/Status.h"

namespace OrvaneClient {

class RootedFolder {
public:
    // Called after every chunk a cross-filesystem move copies, with the bytes copied so far;
    // returning false fails the copy as a full disk would. For tests only.
    using CopyObserver = std::function<bool(uint64_t copied)>;

    explicit RootedFolder(std::string root);
    ~RootedFolder();
    RootedFolder(RootedFolder&& other) noexcept;
    RootedFolder& operator=(RootedFolder&& other) noexcept;
    RootedFolder(const RootedFolder&) = delete;
    RootedFolder& operator=(const RootedFolder&) = delete;

    // Opens the root (creating it and its parents first with `create`). Every other operation
    // opens it when it is not open yet; those that make folders or files create it.
    bool open(bool create, Status* status = nullptr);
    const std::string& path() const { return m_root; }
    // The root joined with `relative`, for messages and for callers that need a full path.
    std::string fullPath(const std::string& relative) const;

    // Creates the folder and every missing folder above it (the root too). An existing folder
    // counts as success; a file in the way is an error.
    bool createDir(const std::string& relative, Status* status = nullptr);
    // Creates the folders above `relative`, replacing a plain file that stands where one of them
    // should be (a file of an earlier version where this one has a folder).
    bool createParentFolders(const std::string& relative, Status* status = nullptr);
    // Removes a folder: with `onlyIfEmpty` only when it has no entries (a non-empty one stays and
    // counts as success), else with all it holds (links inside are removed, never followed).
    // Nothing there, or something that is not a folder, is left alone and counts as success.
    bool deleteDir(const std::string& relative, bool onlyIfEmpty, Status* status = nullptr);

    // Keeps a plain file of exactly `size` bytes; otherwise removes whatever is there (a link is
    // removed itself) and creates the file anew with O_EXCL|O_NOFOLLOW, `size` zero bytes long,
    // creating its folders.
    bool createNewFile(const std::string& relative, uint64_t size, Status* status = nullptr);
    // A plain file opened for writing by openForWriting: bytes go in at offsets and nothing
    // truncates it. Closes itself; close() reports what closing finds (a write the kernel failed
    // late). Movable; one thread at a time.
    class WritableFile {
    public:
        WritableFile() = default;
        ~WritableFile();
        WritableFile(WritableFile&& other) noexcept;
        WritableFile& operator=(WritableFile&& other) noexcept;
        WritableFile(const WritableFile&) = delete;
        WritableFile& operator=(const WritableFile&) = delete;

        bool write(uint64_t offset, const void* data, size_t size, Status* status = nullptr);
        // Asks the kernel to begin writing those bytes out at once, so that a later flush of the
        // whole file finds little left to write. Only a hint: a file system without it still gets
        // the data at the flush.
        void startWriteback(uint64_t offset, uint64_t size);
        bool close(Status* status = nullptr);

    private:
        friend class RootedFolder;
        int m_fd = -1;
        std::string m_path;
    };
    // Opens an existing or new plain file at `relative` for writing (O_NOFOLLOW, like the rest).
    bool openForWriting(const std::string& relative, WritableFile& file, Status* status = nullptr);

    // Writes `size` bytes at `offset` into an existing or new plain file, never truncating it.
    // With `startWriteback` the kernel is asked to begin writing those bytes out at once, so that
    // a later flush of the whole file finds little left to write.
    bool writeToFile(const std::string& relative, uint64_t offset, const void* data, size_t size,
                     Status* status = nullptr, bool startWriteback = false);
    // Reads exactly `size` bytes at `offset` of the plain file at `relative`; a short file is an
    // error.
    bool readFromFile(const std::string& relative, uint64_t offset, void* data, size_t size, Status* status = nullptr);
    // Removes the file (or a link, itself) at `relative`; a missing one or a folder is an error.
    bool deleteFile(const std::string& relative, Status* status = nullptr);
    // Removes whatever is at `relative` (a link itself, a file, a folder with its contents);
    // nothing there counts as success.
    bool removeItem(const std::string& relative, Status* status = nullptr);
    // Removes the root folder with everything in it; a missing root counts as success.
    bool removeAll(Status* status = nullptr);

    // Moves the plain file `fromRelative` of `from` to `relative` here, creating the target's
    // folders and replacing what is at the target (a file or link is replaced in one step, a
    // folder removed first). Across file systems the file is copied to a temporary file beside
    // the target, synced and renamed over it, so the target's path never holds a missing or
    // partial file; the source is removed afterwards. A source that is not a plain file is refused.
    bool moveFileFrom(RootedFolder& from, const std::string& fromRelative, const std::string& relative,
                      Status* status = nullptr);

    // Creates a link at `relative` whose content is `target` (kept as given, never checked here),
    // creating its folders (a file in their way is an error) and replacing a link or file
    // already at `relative`; a folder there is an error.
    bool createSymbolicLink(const std::string& target, const std::string& relative, Status* status = nullptr);

    // Lets whoever may read the plain file also run it, never past what the umask allows.
    bool makeExecutable(const std::string& relative, Status* status = nullptr);
    // The rule makeExecutable applies: an execute bit beside each read bit of `current` that
    // `umask` lets through. Other bits stay as they are, so a file created 0666 narrowed by the
    // umask ends 0777 narrowed by it.
    static mode_t ExecutableMode(mode_t current, mode_t umask);

    // What is at `relative` without following a last-component link; false when nothing is
    // there (`status` then holds ENOENT) or it cannot be reached.
    bool statItem(const std::string& relative, struct stat& info, Status* status = nullptr);

    // Test seams: the observer of cross-filesystem copies, and a switch that makes every move
    // copy as if the folders were on different file systems. Process-wide; null/false to reset.
    static void setCopyObserverForTests(CopyObserver observer);
    static void setAlwaysCopyForTests(bool always);
    // The name of the temporary file a cross-filesystem move writes beside its target.
    static const char* temporaryMoveName();

private:
    enum class Parents { Existing, Create, CreateReplacingFiles };
    class Descriptor;

    bool ensureOpen(Status* status);
    // Opens the folder holding the last component of `relative`, which goes to `leaf`; with
    // `wholePath`, the folder `relative` itself (`leaf` empty).
    bool openParent(const std::string& relative, Parents parents, Descriptor& parent, std::string& leaf,
                    Status* status, bool wholePath = false);
    bool copyAcross(int fromParent, const std::string& fromLeaf, const std::string& fromFull, int toParent,
                    const std::string& toLeaf, const std::string& toFull, const struct stat& source, Status* status);

    std::string m_root;
    int m_fd = -1;
};

}  // namespace OrvaneClient
