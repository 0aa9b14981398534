// The system's own md5sum of a file, as a reference independent of the engine's hashing. Empty
// when md5sum cannot be run.
#pragma once

#include <cstdio>
#include <string>

namespace OrvaneTest {

inline std::string Md5sum(const std::string& path)
{
    const std::string command = "md5sum -- '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char digest[33] = {};
    const size_t read = std::fread(digest, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(digest, read);
}

}  // namespace OrvaneTest
