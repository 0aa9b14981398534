/*
 * Filters addresses by text and by parse before handing them to the desktop, and turns a launch
 * failure into a Status with a readable reason. openUrl calls IsWebAddress first, so a refused
 * address never starts a handler.
 */
#include "utils/GioUrlOpener.h"

#include <gio/gio.h>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "common/Logger.h"

namespace OrvaneClient {

bool GioUrlOpener::IsWebAddress(const std::string& url)
{
    for (const char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes above 0x7f pass, so unescaped UTF-8 in an address is not refused here.
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    // The text itself must begin with the scheme: the handler is given the text, not the parse.
    const std::string lower = Poco::toLower(url);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
    try {
        const Poco::URI uri(url);
        return (uri.getScheme() == "http" || uri.getScheme() == "https") && !uri.getHost().empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

Status GioUrlOpener::openUrl(const std::string& url)
{
    if (!IsWebAddress(url)) {
        Logger::LogWarning("Refused to open %s: only http and https addresses are opened", url.c_str());
        return Status::Error("cannot open", url, "only http and https addresses are opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The message is copied into `reason` because g_error_free below releases the original.
        const std::string reason = error && error->message ? error->message : "no handler for web addresses";
        if (error) g_error_free(error);
        return Status::Error("cannot open", url, reason + " (is a web browser installed?)");
    }
    return Status::OK();
}

}  // namespace OrvaneClient
