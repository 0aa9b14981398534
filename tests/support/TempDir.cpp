/*
 * Creates uniquely named folders below the system's temporary path, deletes them recursively on
 * destruction, and reads and writes whole files without newline translation.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <Poco/File.h>
#include <Poco/Path.h>

namespace OrvaneTest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable buffer and
    // holds the real folder name afterwards.
    std::string pattern = Poco::Path::temp() + "orvane-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // A destructor must not let an exception out, so a folder that cannot be removed is left
    // behind silently.
    try {
        Poco::File(m_path).remove(true);
    } catch (...) {
    }
}

std::string TempDir::file(const std::string& relative) const { return m_path + "/" + relative; }

SupportRootScope::SupportRootScope()
{
    // The flag keeps a variable that was set to empty apart from one that was unset, so each is
    // restored as it was.
    if (const char* previous = std::getenv("ORVANE_SUPPORT_ROOT")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    ::setenv("ORVANE_SUPPORT_ROOT", m_dir.path().c_str(), 1);
}

SupportRootScope::~SupportRootScope()
{
    if (m_hadPrevious)
        ::setenv("ORVANE_SUPPORT_ROOT", m_previous.c_str(), 1);
    else
        ::unsetenv("ORVANE_SUPPORT_ROOT");
}

void WriteFile(const std::string& path, const std::string& contents)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace OrvaneTest
