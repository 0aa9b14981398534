// Fetches a page with the shell's libsoup session and puts it into a frame. One load per loader
// (per frame): starting a load cancels the one still running, whose callbacks then never run.
// Only answers 200 to 299 succeed; any content type is accepted. The body is decoded with the
// charset the answer names, UTF-8 when it names none or one iconv does not know; the success
// callback sees the text in UTF-8 and returns the text to show, which the frame receives in the
// answer's encoding with the answer's MIME type and its URL as base. A network error or another
// status goes to the failure callback and the frame keeps what it showed.
// Use from one thread: loads start there and callbacks run there (its thread-default main
// context). Destroying the loader cancels its load. Does not own the session or the frame.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app.linux/IPageFrame.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;
typedef struct _SoupMessageHeaders SoupMessageHeaders;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

struct PageResponse {
    int status = 0;
    std::string url;       // final URL, after redirects
    std::string mimeType;  // "" when the answer names none
    std::string charset;   // as the answer names it, "" when none
    std::string encoding;  // the encoding used: the charset when known, else "UTF-8"
    SoupMessageHeaders* headers = nullptr;  // the answer's headers, valid during the callback
    std::shared_ptr<GTlsCertificate> certificate;  // the verified peer certificate over HTTPS
};

class FrameLoader {
public:
    using Success = std::function<std::string(const PageResponse& response, const std::string& text)>;
    using Failure = std::function<void(const std::string& error)>;

    FrameLoader(SoupSession* session, IPageFrame& frame);
    ~FrameLoader();
    FrameLoader(const FrameLoader&) = delete;
    FrameLoader& operator=(const FrameLoader&) = delete;

    // Takes a reference to `request`. A null session fails at once with an error naming the CA.
    void loadRequest(SoupMessage* request, Success success, Failure failure);
    void cancel();
    bool isLoading() const;

    // `body` decoded from `charset` to UTF-8; the charset actually used goes to `used`.
    static std::string DecodeBody(const std::string& body, const std::string& charset, std::string& used);

private:
    struct Load;
    static void Finished(GObject* source, GAsyncResult* result, void* data);

    SoupSession* m_session;
    IPageFrame& m_frame;
    std::shared_ptr<Load> m_running;
};
