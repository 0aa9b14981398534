// A private temporary folder for one test, removed with everything in it when the object dies.
// `SupportRootScope` also points ORVANE_SUPPORT_ROOT at such a folder for the test's duration.
#pragma once

#include <string>

namespace OrvaneTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // `relative` joined below the folder.
    std::string file(const std::string& relative) const;

private:
    std::string m_path;
};

class SupportRootScope {
public:
    SupportRootScope();
    ~SupportRootScope();
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Writes `contents` to `path`, creating parent folders.
void WriteFile(const std::string& path, const std::string& contents);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace OrvaneTest
