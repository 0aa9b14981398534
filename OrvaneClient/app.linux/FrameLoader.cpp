/*
 * Runs one asynchronous HTTP load at a time and hands the answer to a page frame. loadRequest puts
 * the load's state in a Load record shared by m_running and the pending callback; cancel marks
 * that record and lets go of it, and Finished checks the mark before it touches the callbacks or
 * the frame. On success the body passes through DecodeBody into UTF-8, through the success
 * callback, and through Convert back into the answer's encoding.
 */
#include "app.linux/FrameLoader.h"

#include "app.linux/ShellHttpSession.h"

#include <libsoup/soup.h>

// Owns one reference each to the message and the cancellable, released when the last shared
// pointer goes; the frame is only borrowed.
struct FrameLoader::Load {
    IPageFrame* frame = nullptr;
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    Success success;
    Failure failure;
    // Set by cancel() and also by Finished once the load is over, so isLoading() turns false
    // although m_running may still point here.
    bool cancelled = false;

    ~Load()
    {
        if (message) g_object_unref(message);
        if (cancellable) g_object_unref(cancellable);
    }
};

namespace {

// `ok` tells a failed conversion from an empty result, since both return an empty string. The byte
// count keeps output that contains zero bytes, such as UTF-16, whole.
std::string Convert(const std::string& text, const char* to, const char* from, bool& ok)
{
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), to, from, nullptr, &written, &error);
    ok = converted != nullptr;
    if (error) g_error_free(error);
    std::string result = ok ? std::string(converted, written) : std::string();
    g_free(converted);
    return result;
}

bool IsUtf8Name(const std::string& charset)
{
    return g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0 || g_ascii_strcasecmp(charset.c_str(), "utf8") == 0;
}

bool EncodingKnown(const std::string& charset)
{
    if (charset.empty()) return false;
    GIConv probe = g_iconv_open("UTF-8", charset.c_str());
    // iconv reports an unknown charset as -1, not null, and such a handle must not be closed.
    if (probe == reinterpret_cast<GIConv>(-1)) return false;
    g_iconv_close(probe);
    return true;
}

}  // namespace

FrameLoader::FrameLoader(SoupSession* session, IPageFrame& frame) : m_session(session), m_frame(frame) {}

FrameLoader::~FrameLoader() { cancel(); }

std::string FrameLoader::DecodeBody(const std::string& body, const std::string& charset, std::string& used)
{
    // With "ISO-8859-1" the byte E9 becomes C3 A9 and `used` is "ISO-8859-1"; with "utf8", or when
    // the conversion fails, the bytes are returned unchanged and `used` is "UTF-8".
    if (EncodingKnown(charset) && !IsUtf8Name(charset)) {
        bool ok = false;
        std::string text = Convert(body, "UTF-8", charset.c_str(), ok);
        if (ok) {
            used = charset;
            return text;
        }
    }
    used = "UTF-8";
    return body;
}

void FrameLoader::cancel()
{
    if (!m_running) return;
    m_running->cancelled = true;
    // Finished still runs after this, finds the mark and frees its own reference; the reset below
    // drops only the loader's.
    g_cancellable_cancel(m_running->cancellable);
    m_running.reset();
}

bool FrameLoader::isLoading() const { return m_running && !m_running->cancelled; }

void FrameLoader::loadRequest(SoupMessage* request, Success success, Failure failure)
{
    cancel();
    if (!m_session) {
        if (failure) failure("the bundle's CA file could not be read, so no page can be loaded securely");
        return;
    }
    auto load = std::make_shared<Load>();
    load->frame = &m_frame;
    load->message = SOUP_MESSAGE(g_object_ref(request));
    load->cancellable = g_cancellable_new();
    load->success = std::move(success);
    load->failure = std::move(failure);
    m_running = load;
    // The callback holds its own reference to the load, so a cancelled or replaced load ends
    // quietly even after the loader is gone.
    auto* held = new std::shared_ptr<Load>(load);
    soup_session_send_and_read_async(m_session, load->message, G_PRIORITY_DEFAULT, load->cancellable, &Finished, held);
}

void FrameLoader::Finished(GObject* source, GAsyncResult* result, void* data)
{
    // Taking ownership first frees the holder on every return path and keeps the load alive even
    // if a callback replaces m_running.
    std::unique_ptr<std::shared_ptr<Load>> held(static_cast<std::shared_ptr<Load>*>(data));
    Load& load = **held;
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    std::unique_ptr<GBytes, void (*)(GBytes*)> body(bytes, [](GBytes* b) {
        if (b) g_bytes_unref(b);
    });
    // The finish call above comes first because a load cancelled late may still deliver bytes or
    // an error that need freeing.
    if (load.cancelled) {
        if (error) g_error_free(error);
        return;
    }
    // Whatever happens next, this load is over: a callback may start the next one.
    load.cancelled = true;
    if (error) {
        const std::string text = error->message;
        g_error_free(error);
        if (load.failure) load.failure(text);
        return;
    }
    const guint status = soup_message_get_status(load.message);
    if (status < 200 || status > 299) {
        const char* reason = soup_message_get_reason_phrase(load.message);
        // Gives "HTTP 404 Not Found", or just "HTTP 404" when the answer has no reason phrase, as
        // over HTTP/2.
        if (load.failure) load.failure("HTTP " + std::to_string(status) + (reason && *reason ? std::string(" ") + reason : ""));
        return;
    }

    PageResponse response;
    response.status = static_cast<int>(status);
    char* url = g_uri_to_string(soup_message_get_uri(load.message));
    response.url = url ? url : "";
    g_free(url);
    response.headers = soup_message_get_response_headers(load.message);
    GHashTable* params = nullptr;
    const char* mime = soup_message_headers_get_content_type(response.headers, &params);
    response.mimeType = mime ? mime : "";
    if (params) {
        const char* charset = static_cast<const char*>(g_hash_table_lookup(params, "charset"));
        response.charset = charset ? charset : "";
        g_hash_table_destroy(params);
    }
    response.certificate = ShareGObject<GTlsCertificate>(soup_message_get_tls_peer_certificate(load.message), true);

    gsize size = 0;
    const char* raw = body ? static_cast<const char*>(g_bytes_get_data(body.get(), &size)) : nullptr;
    // This also fills response.encoding, so it must run before the success callback sees the
    // response.
    const std::string text = DecodeBody(raw ? std::string(raw, size) : std::string(), response.charset, response.encoding);
    const std::string shown = load.success ? load.success(response, text) : text;
    std::string content = shown;
    if (!IsUtf8Name(response.encoding)) {
        bool ok = false;
        std::string encoded = Convert(shown, response.encoding.c_str(), "UTF-8", ok);
        if (ok) {
            content = std::move(encoded);
        } else {
            // The callback may return characters the answer's encoding lacks, such as a euro sign
            // for ISO-8859-1. The content then stays UTF-8, and the label has to change with it.
            response.encoding = "UTF-8";
        }
    }
    load.frame->loadContent(content, response.mimeType.empty() ? "text/html" : response.mimeType, response.encoding,
                            response.url);
}
