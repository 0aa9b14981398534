// Bytes for tests of writing and hashing: content whose every stretch differs, so a piece written
// or hashed at the wrong place shows (and which compresses), and its MD5 by a reference hasher.
#pragma once

#include <string>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace OrvaneTest {

inline std::string Md5(const std::string& content)
{
    Poco::MD5Engine engine;
    engine.update(content.data(), content.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

inline std::string DistinctContent(size_t size)
{
    std::string text;
    while (text.size() < size) text += std::to_string(text.size()) + ",";
    text.resize(size);
    return text;
}

}  // namespace OrvaneTest
