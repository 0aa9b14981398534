/*
 * Builds one MiniManifestContents from a game folder. The information files are listed in name
 * order and parsed as JSON, then each is turned into a fresh raw record and merged, and the icon
 * is looked for last. All methods work on one game id and folder, and they collect problems in a
 * shared error buffer, so that text is complete only after loadAndMergeMiniManifests returns. A
 * file that cannot be used is skipped and the rest still count. A failed folder listing sets a
 * flag that keeps the icon step from listing the folder again.
 */
#include "client/MiniManifestLoader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/Path.h>

#include "common/Logger.h"
#include "serialization/Serializer.h"

namespace OrvaneClient {

namespace {

const char* const kInfoPrefix = ".zeqgame-";
const char* const kInfoPostfix = ".info";
const char* const kIconPrefix = "zeqgame-";
const char* const kIconPostfix = ".icns";

// The length test comes first, so the subtraction for the postfix cannot wrap below zero, and
// prefix and postfix cannot share characters. The shortest information file name that matches is
// ".zeqgame-.info", 9 + 5 = 14 characters; the part between may be empty.
bool HasPrefixAndPostfix(const std::string& name, const std::string& prefix, const std::string& postfix)
{
    return name.size() >= prefix.size() + postfix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - postfix.size(), postfix.size(), postfix) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file is not a failure here: inserting nothing marks `buffer` as failed, not `in`,
    // so the caller gets an empty text and true. `text` is left as it was on each false return.
    if (in.bad()) return false;
    text = buffer.str();
    return true;
}

// Decodes PNG data; null when the bytes are not a PNG image.
MiniManifestContents::IconImage DecodePng(const std::string& bytes)
{
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        if (error) g_error_free(error);
        return MiniManifestContents::IconImage();
    }
    bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // GLib wants the error pointer to be null when it is handed to another call, so a failed write
    // is freed and cleared here before the loader is closed.
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
    // Closing also reports a truncated image.
    decoded = gdk_pixbuf_loader_close(loader, decoded ? &error : nullptr) && decoded;
    // The close call stands on the left of the && so that it runs even after a failed write; a
    // loader has to be closed before its last reference is dropped. Success needs both the write
    // and the close.
    if (error) g_error_free(error);
    MiniManifestContents::IconImage image;
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
        // The loader owns the pixbuf it returns. The extra reference keeps the image alive past
        // the unref of the loader below, and the deleter gives it back when the last copy of the
        // contents goes.
        g_object_ref(pixbuf);
        image = MiniManifestContents::IconImage(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
    }
    g_object_unref(loader);
    return image;
}

}  // namespace

MiniManifestLoader::MiniManifestLoader(const std::string& gameId, const std::string& directory)
    : m_gameId(gameId), m_directory(directory)
{
}

MiniManifestContents::Ptr MiniManifestLoader::loadAndMergeMiniManifests()
{
    MiniManifestContents::Ptr contents(new MiniManifestContents(m_gameId, m_directory));
    for (const auto& file : readAllMinimanifests()) {
        // A new record for each file, so members read before a failure cannot leak into the
        // contents or into the next file.
        RawMiniManifest raw;
        if (!parseRawMiniManifest(file.second, raw)) {
            m_errorBuffer += "Failed reading " + file.first + " from gameId " + m_gameId + "; ";
            continue;
        }
        mergeRawMiniManifestIntoContents(raw, *contents);
    }
    loadIcon(contents->iconPath, contents->iconImage);
    return contents;
}

std::vector<MiniManifestLoader::ParsedFile> MiniManifestLoader::readAllMinimanifests()
{
    std::vector<ParsedFile> parsed;
    if (m_directory.empty()) return parsed;
    for (const auto& path : searchDirForMatchingFiles(m_directory, kInfoPrefix, kInfoPostfix)) {
        Logger::LogInfo("Loading minimanifest %s", path.c_str());
        std::string text;
        Poco::JSON::Object::Ptr object;
        // The tests run in this order: unreadable text is never parsed, and a null object is
        // refused here because parseRawMiniManifest dereferences it without a check.
        if (!ReadWholeFile(path, text) || !Serializer::DeserializeFromBuffer(object, text) || !object) {
            m_errorBuffer += "Failed parsing " + path + " from gameId " + m_gameId + "; ";
            continue;
        }
        parsed.emplace_back(path, object);
    }
    return parsed;
}

// The five members read first are required: a missing one makes Poco throw, which ends in false
// and drops the whole file. Name and working folder must be read before the play tasks, which are
// built from them.
bool MiniManifestLoader::parseRawMiniManifest(const Poco::JSON::Object::Ptr& object, RawMiniManifest& raw)
{
    try {
        raw.gameId = object->getValue<std::string>("gameId");
        raw.dependencyGameId = object->getValue<std::string>("dependencyGameId");
        raw.language = object->getValue<std::string>("language");
        raw.name = object->getValue<std::string>("name");
        raw.workingDir = object->getValue<std::string>("workingDir");
        const Poco::JSON::Object::Ptr extended = object->getObject("extendedProperties");
        // The subtitle is optional: without "extendedProperties" the pointer is null, and
        // `raw.subtitle` stays empty.
        if (extended && extended->has("subtitle")) raw.subtitle = extended->getValue<std::string>("subtitle");
        // Two outcomes differ here. A rejected task gives false, is noted, and the file still
        // counts; a list of the wrong shape throws, and the file is lost with the tasks already
        // read from it.
        if (!loadPlayTasksFromSerializableObject(object, raw.playTasks, raw.name, raw.workingDir)) {
            m_errorBuffer += "Failed loading playtasks from gameId " + m_gameId + "; ";
        }
        return true;
    } catch (const Poco::Exception& e) {
        Logger::LogError("Minimanifest for gameId %s cannot be read: %s", m_gameId.c_str(), e.displayText().c_str());
    } catch (const std::exception& e) {
        Logger::LogError("Minimanifest for gameId %s cannot be read: %s", m_gameId.c_str(), e.what());
    }
    return false;
}

// Tasks and ids are gathered from each file, but language, name and subtitle come only from a file
// that depends on no other game. With ids 10 (no dependency) and 11 (depending on 10), both ids
// are listed and the name is that of 10. If several files qualify, the last in name order wins.
void MiniManifestLoader::mergeRawMiniManifestIntoContents(const RawMiniManifest& raw, MiniManifestContents& contents)
{
    if (!contents.revisions.containsGID(raw.gameId)) contents.revisions.push_back(raw.gameId);
    if (raw.dependencyGameId.empty() || raw.dependencyGameId == raw.gameId) {
        contents.language = raw.language;
        contents.name = raw.name;
        contents.subtitle = raw.subtitle;
    }
    for (const auto& task : raw.playTasks) addUniquePlayTask(contents.playTasks, task);
}

// Play tasks go in before support tasks, and this order survives the merge. A missing member is
// fine, but one that is present and not an array throws.
bool MiniManifestLoader::loadPlayTasksFromSerializableObject(const Poco::JSON::Object::Ptr& object,
                                                             std::vector<PlayTaskStruct>& tasks,
                                                             const std::string& gameName,
                                                             const std::string& workingDir)
{
    bool allAccepted = true;
    for (const char* member : {"playTasks", "supportTasks"}) {
        if (!object->has(member)) continue;
        const Poco::JSON::Array::Ptr list = object->getArray(member);
        if (!list) throw Poco::DataFormatException(std::string(member) + " is not an array");
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Poco::JSON::Object::Ptr element = list->getObject(static_cast<unsigned>(i));
            if (!element) throw Poco::DataFormatException(std::string(member) + " holds an element that is not an object");
            // Working folder and game name come from the file, not from the element:
            // deserializeFromJSON never sets them. The folder takes part in comparing tasks, so
            // the same program with two working folders gives two entries.
            PlayTaskStruct task(workingDir, gameName);
            if (task.deserializeFromJSON(element)) {
                tasks.push_back(task);
            } else {
                allAccepted = false;
            }
        }
    }
    return allAccepted;
}

void MiniManifestLoader::addUniquePlayTask(std::vector<PlayTaskStruct>& tasks, const PlayTaskStruct& task)
{
    // Equality ignores the name and the primary flag, so of two tasks that do the same thing the
    // first one merged keeps its name and flag, and the later one is dropped.
    if (std::find(tasks.begin(), tasks.end(), task) == tasks.end()) tasks.push_back(task);
}

void MiniManifestLoader::loadIcon(std::string& iconPath, MiniManifestContents::IconImage& image)
{
    // Relies on the information files having been searched first: that search sets the flag when
    // the folder cannot be listed, and a second try would only log the same error again.
    if (m_directory.empty() || m_directoryUnreadable) return;
    const std::vector<std::string> icons = searchDirForMatchingFiles(m_directory, kIconPrefix, kIconPostfix);
    if (icons.empty()) return;
    // The path is set before decoding, so it can name a file whose image stays null because it
    // could not be read or is not PNG data. Only the first icon is tried.
    iconPath = icons.front();
    std::string bytes;
    image = ReadWholeFile(iconPath, bytes) ? DecodePng(bytes) : MiniManifestContents::IconImage();
}

std::vector<std::string> MiniManifestLoader::searchDirForMatchingFiles(const std::string& dir, const std::string& prefix,
                                                                       const std::string& postfix)
{
    std::vector<std::string> found;
    try {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(m_directory); it != end; ++it) {
            if (!HasPrefixAndPostfix(it.name(), prefix, postfix)) continue;
            // Only regular files are read: a folder, a pipe or a device with a matching name is not
            // an information file (a pipe would block the reader).
            Poco::File entry(it.path());
            try {
                if (!entry.isFile()) continue;
            } catch (const Poco::Exception&) {
                continue;  // a dangling link, or an entry that cannot be examined
            }
            found.push_back(it.path().toString());
        }
    } catch (const Poco::Exception& e) {
        // Names found before the failure are kept, sorted and returned; the flag is what tells a
        // failed listing from an empty folder.
        m_directoryUnreadable = true;
        Logger::LogError(
            "Error while searching dir for matching files, dir (%s), prefix (%s), postfix (%s). Exception: %s, Message: %s.",
            dir.c_str(), prefix.c_str(), postfix.c_str(), e.name(), e.message().c_str());
    } catch (const std::exception& e) {
        m_directoryUnreadable = true;
        Logger::LogError(
            "Error while searching dir for matching files, dir (%s), prefix (%s), postfix (%s). Exception: %s, Message: %s.",
            dir.c_str(), prefix.c_str(), postfix.c_str(), "std::exception", e.what());
    }
    // A directory listing comes in no fixed order. Sorting makes the merge order and the chosen
    // icon repeatable. The comparison is by character, not by number: ".zeqgame-10.info" comes
    // before ".zeqgame-9.info".
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace OrvaneClient
