// An IUrlOpener that records the addresses it is asked to open instead of starting a browser, and
// answers with a chosen outcome. Safe from any thread. Header-only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/IUrlOpener.h"

namespace OrvaneTest {

class RecordingUrlOpener : public OrvaneClient::IUrlOpener {
public:
    OrvaneClient::Status openUrl(const std::string& url) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.push_back(url);
        return m_refuse ? OrvaneClient::Status::Error("cannot open", url, "no handler for it") : OrvaneClient::Status::OK();
    }
    std::vector<std::string> opened() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }
    // Every later call fails, as a desktop without a browser does.
    void refuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse = refuse;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    bool m_refuse = false;
};

}  // namespace OrvaneTest
