/*
 * Shows desktop notifications and holds the wording of install results. Send sets up libnotify
 * when needed, builds one notification, attaches an image if it can be loaded, and shows it.
 * InstallResultText is a separate table lookup whose text a caller passes on as the message.
 */
#include "app.linux/UserNotifier.h"

#include "common/Logger.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include <mutex>

std::string UserNotifier::InstallResultText(int result)
{
    // The position in the table is the result code, so the order must not change: 4 gives
    // "Installation failed: out of disk space".
    static const char* const kTexts[] = {
        "Installation Complete.",
        "Installation Aborted!",
        "Installation postponed: game in session",
        "Installation failed: disk access problem",
        "Installation failed: out of disk space",
        "Installation failed: connection problem",
        "Not authorized",
        "Server problem",
        "Game isn't supported by Orvane",
    };
    if (result < 0 || result >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) return std::string();
    return kTexts[result];
}

bool UserNotifier::Send(const std::string& title, const std::string& message, const std::string& iconPath)
{
    // Held until the notification is shown, so two threads cannot both initialise libnotify, and a
    // second sender waits.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!notify_is_initted() && !notify_init("Orvane")) {
        OrvaneClient::Logger::LogWarning("Desktop notifications are not available");
        return false;
    }
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), message.empty() ? nullptr : message.c_str(), nullptr);
    if (!iconPath.empty()) {
        // Both branches return newly allocated text, which is why one g_free serves them. A file
        // URL that cannot be converted gives null and the image is left out.
        gchar* path = g_str_has_prefix(iconPath.c_str(), "file://") ? g_filename_from_uri(iconPath.c_str(), nullptr, nullptr)
                                                                    : g_strdup(iconPath.c_str());
        // The image is fitted into the square with its proportions kept: 256 by 128 becomes 128 by
        // 64.
        GdkPixbuf* image = path ? gdk_pixbuf_new_from_file_at_scale(path, 128, 128, TRUE, nullptr) : nullptr;
        if (image) {
            notify_notification_set_image_from_pixbuf(notification, image);
            g_object_unref(image);
        }
        g_free(path);
    }
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    if (!shown) {
        OrvaneClient::Logger::LogWarning("Unable to show the notification '%s': %s", title.c_str(),
                                         error ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
    g_object_unref(notification);
    return shown;
}
