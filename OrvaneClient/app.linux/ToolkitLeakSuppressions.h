// What LeakSanitizer may ignore in a program that runs GTK and WebKit: the toolkit, GLib and the
// libraries below them keep process-lifetime allocations they never free. Our own allocations
// (C++ new, our malloc calls) are still reported. A program defines
//   extern "C" const char* __lsan_default_suppressions() { return ToolkitLeakSuppressions(); }
#pragma once

inline const char* ToolkitLeakSuppressions()
{
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libsoup-3.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libnotify.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libatk\n"
           "leak:libepoxy.so\n"
           "leak:libX11.so\n"
           "leak:libgnutls.so\n"
           "leak:libp11-kit.so\n"
           "leak:libdbus-1.so\n";
}
