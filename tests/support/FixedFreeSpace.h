// A free-space source that reports what the test says, for installs that must meet a full disk
// without filling one.
#pragma once

#include <cstdint>
#include <string>

#include "subsystems/FreeSpaceSource.h"

namespace OrvaneTest {

class FixedFreeSpace : public OrvaneClient::FreeSpaceSource {
public:
    explicit FixedFreeSpace(uint64_t bytes) : m_bytes(bytes) {}
    uint64_t freeSpaceForPath(const std::string&) override { return m_bytes; }

private:
    uint64_t m_bytes;
};

}  // namespace OrvaneTest
