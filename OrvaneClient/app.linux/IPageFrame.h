// Where the frame loader puts a page it fetched: the web view's main frame in the shell, a
// recording frame in tests. Called on the loader's thread.
#pragma once

#include <string>

class IPageFrame {
public:
    virtual ~IPageFrame() = default;
    // Shows `content` (bytes in `encoding`) of type `mimeType`; relative links resolve against
    // `baseUrl`, which is also the page's origin.
    virtual void loadContent(const std::string& content, const std::string& mimeType, const std::string& encoding,
                             const std::string& baseUrl) = 0;
};
