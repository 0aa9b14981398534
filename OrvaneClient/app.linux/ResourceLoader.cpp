/*
 * Sends a request through a libsoup session and stores the answer's body on disk. Start packs the
 * request, destination and callback into a heap-allocated Fetch that travels through the
 * asynchronous call as its user data. Finished takes it back, judges the outcome and gives the
 * body to WriteWhole, which blocks while it writes and can also be called on its own.
 */
#include "app.linux/ResourceLoader.h"

#include "common/Logger.h"
#include "common/Utilities.h"


#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct Fetch {
    SoupMessage* message = nullptr;
    std::string destination;
    ResourceLoader::Done done;
    ~Fetch()
    {
        if (message) g_object_unref(message);
    }
};

void LogFailure(const std::string& destination)
{
    OrvaneClient::Logger::LogChannelWarning("HttpTraffic", "Failed to download resource with download path %s",
                                            destination.c_str());
}

void Finished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes over the Fetch allocated in Start, so the message reference is dropped once `done` has
    // run.
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    bool written = false;
    const guint status = soup_message_get_status(fetch->message);
    // A 404 or 500 is a completed exchange for libsoup, with a body and no error, so the status
    // needs its own test.
    if (error || !bytes || status < 200 || status > 299) {
        if (error) g_error_free(error);
        LogFailure(fetch->destination);
    } else {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        written = ResourceLoader::WriteWhole(fetch->destination, data, size);
        if (!written) LogFailure(fetch->destination);
    }
    if (bytes) g_bytes_unref(bytes);
    if (fetch->done) fetch->done(written);
}

}  // namespace

void ResourceLoader::Start(SoupSession* session, SoupMessage* request, const std::string& destinationPath, Done done)
{
    if (!session) {
        LogFailure(destinationPath);
        // On this path `done` runs inside Start, before it returns.
        if (done) done(false);
        return;
    }
    auto* fetch = new Fetch;
    fetch->message = SOUP_MESSAGE(g_object_ref(request));
    fetch->destination = destinationPath;
    fetch->done = std::move(done);
    soup_session_send_and_read_async(session, fetch->message, G_PRIORITY_LOW, nullptr, &Finished, fetch);
}

bool ResourceLoader::WriteWhole(const std::string& path, const char* bytes, size_t size)
{
    if (!OrvaneClient::Utilities::CreateDirectoryForFile(path)) return false;
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        OrvaneClient::Logger::LogWarning("Could not create %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    // One write may take fewer bytes than asked: of 10 bytes, a return of 4 leaves 6 for the next
    // round. A size of 0 skips the loop and yields an empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool complete = done == size;
    // Closing comes first because it can still report a write error; the rename happens only after
    // everything else succeeded.
    if (::close(fd) != 0 || !complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
        OrvaneClient::Logger::LogWarning("Could not write %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
