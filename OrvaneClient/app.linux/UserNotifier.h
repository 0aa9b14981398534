// Desktop notifications through libnotify: the install results the client reports to the user.
// Without a session bus or a notification daemon nothing is shown and one warning is logged per
// failure; the client goes on. Safe from any thread (libnotify talks to the bus synchronously).
#pragma once

#include <string>

class UserNotifier {
public:
    // The text shown for an install result: "Installation Complete." for 0 and so on; "" for a
    // result outside 0 to 8 (the notification then carries the title only).
    static std::string InstallResultText(int result);
    // Shows a notification with `title`, `message` (may be empty) and the image at `iconPath`
    // (a file path or file URL; none when empty or unreadable). False when it could not be shown.
    static bool Send(const std::string& title, const std::string& message, const std::string& iconPath);
};
