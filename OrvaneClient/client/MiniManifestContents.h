// What a product's information files on disk say about it: the identifiers found, language,
// name, subtitle, play tasks and icon. Filled by the mini-manifest loader on a task thread, then
// copied into the product record and the presentation data. Copies share the icon image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "client/PlayTaskStruct.h"
#include "client/tRevisionList.h"

// The decoded icon is a gdk-pixbuf image; declared here so the record does not pull in the toolkit.
typedef struct _GdkPixbuf GdkPixbuf;

namespace OrvaneClient {

class MiniManifestContents {
public:
    using Ptr = Poco::SharedPtr<MiniManifestContents>;
    // Whoever loads the image gives it a deleter that drops its reference (g_object_unref).
    using IconImage = std::shared_ptr<GdkPixbuf>;

    MiniManifestContents() = default;
    MiniManifestContents(const std::string& gameId_, const std::string& path_) : gameId(gameId_), path(path_) {}

    std::string gameId;
    std::string path;  // the folder searched
    tRevisionList revisions;
    std::string language;
    std::string name;
    std::string subtitle;
    std::vector<PlayTaskStruct> playTasks;  // play and support tasks of all files, without duplicates
    std::string iconPath;
    IconImage iconImage;  // null when no icon was loaded
};

}  // namespace OrvaneClient
