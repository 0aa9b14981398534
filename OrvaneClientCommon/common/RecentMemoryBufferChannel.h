// Keeps the last 49 formatted log lines in memory; problem reports carry them. One instance per
// process, created on first use and never destroyed.
#pragma once

#include <deque>
#include <string>

#include <Poco/Channel.h>

#include "common/GMutex.h"

namespace OrvaneClient {

class RecentMemoryBufferChannel : public Poco::Channel {
public:
    static const size_t kMaxLines = 49;

    static RecentMemoryBufferChannel* Instance();

    void log(const Poco::Message& message) override;
    // Every buffered line followed by "\n", oldest first.
    std::string getContents();

private:
    RecentMemoryBufferChannel() = default;
    ~RecentMemoryBufferChannel() override = default;

    GMutex m_mutex;
    std::deque<std::string> m_lines;
};

}  // namespace OrvaneClient
