// Pieces of the network stack's emulator test: listeners that record what the client delivered,
// an authenticated client over its own HTTP client polled by the test thread, a capture of every
// log line, and readers of the emulator's request log. Header-only; used by
// NetworkStackEmulatorTest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Message.h>
#include <Poco/SharedPtr.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include "http/AuthenticatedHttpClient.h"
#include "common/CommonConstants.h"
#include "support/LocalHttpsServer.h"
#include "http/MultiThreadedHttpClient.h"
#include "support/RecordingResponseListener.h"
#include "store-emulator/StoreEmulator.h"
#include "e2e/StoreEmulatorTestSupport.h"

namespace OrvaneTest {

// Deterministic text that never repeats, so a byte range taken at the wrong offset shows.
inline std::string Text(const std::string& seed, size_t size)
{
    std::string text;
    while (text.size() < size) text += seed + " " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

inline std::string Encode(const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, "!#$&'()*+,/:;=?@[]%\"<>\\^`{|} ", encoded);
    return encoded;
}

// Keeps the text of every log line, beside the file, the recent-lines buffer and the collector.
class LineCapture : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(message.getText());
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    // Lines logged since `mark` (a size() taken earlier) that contain `fragment`, oldest first.
    std::vector<std::string> since(size_t mark, const std::string& fragment)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (size_t i = mark; i < m_lines.size(); ++i) {
            if (m_lines[i].find(fragment) != std::string::npos) found.push_back(m_lines[i]);
        }
        return found;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& line : m_lines) all += line + "\n";
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// ---------------------------------------------------------------------------------------------
// Listeners

class AuthWaiter : public OrvaneClient::Http::IAuthInternalListener {
public:
    void OnAuthSuccess() override { set(1); }
    void OnAuthFailure() override { set(2); }
    void OnAuthLost() override {}
    // 1 signed in, 2 failed, 0 nothing yet.
    int outcome()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcome;
    }
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_outcome != 0; });
    }

private:
    void set(int outcome)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcome = outcome;
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_outcome = 0;
};

// An authenticated client over its own HTTP client, polled by the test thread itself. One worker
// performs requests one at a time, so the emulator receives them in the order they were handed
// over; with several workers, connections race each other to the server.
struct OwnStack {
    explicit OwnStack(int workers = 1)
        : http(new OrvaneClient::Http::MultiThreadedHttpClient(workers)),
          waiter(new AuthWaiter),
          auth(OrvaneClient::Http::AuthenticatedHttpClient::Create(OrvaneClient::CLIENT_ID, OrvaneClient::CLIENT_SECRET, http, waiter))
    {
        auth->SetClock([this] { return std::time(nullptr) + clockOffset.load(); });
    }
    ~OwnStack()
    {
        // The HTTP client's queued requests refer to the authenticated client: stop it first.
        http->Stop();
        auth = nullptr;
    }
    void poll()
    {
        http->ProcessData();
        auth->ProcessData();
    }
    bool pollUntil(const std::function<bool()>& done)
    {
        return PollUntil(done, [this] { poll(); }, std::chrono::seconds(20));
    }

    Poco::SharedPtr<OrvaneClient::Http::MultiThreadedHttpClient> http;
    Poco::SharedPtr<AuthWaiter> waiter;
    OrvaneClient::Http::AuthenticatedHttpClient::Ptr auth;
    std::atomic<std::time_t> clockOffset{0};
};

// ---------------------------------------------------------------------------------------------
// The emulator's request log

// The decoded value of a query pair, or "".
inline std::string QueryValue(const OrvaneEmulator::LoggedRequest& entry, const std::string& name)
{
    try {
        for (const auto& pair : Poco::URI("/?" + entry.query).getQueryParameters()) {
            if (pair.first == name) return pair.second;
        }
    } catch (const Poco::Exception&) {
    }
    return std::string();
}

// The value of a query pair as it travelled, still percent-encoded.
inline std::string RawQueryValue(const OrvaneEmulator::LoggedRequest& entry, const std::string& name)
{
    Poco::StringTokenizer pairs(entry.query, "&");
    for (const auto& pair : pairs) {
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    }
    return std::string();
}

inline bool HasHeader(const OrvaneEmulator::LoggedRequest& entry, const std::string& name)
{
    for (const auto& header : entry.headers) {
        if (Poco::icompare(header.first, name) == 0) return true;
    }
    return false;
}

inline std::vector<OrvaneEmulator::LoggedRequest> EntriesSince(OrvaneEmulator::StoreEmulator& emulator, uint64_t lastSeen)
{
    std::vector<OrvaneEmulator::LoggedRequest> entries;
    for (const auto& entry : emulator.requestLog().entries()) {
        if (entry.sequence > lastSeen) entries.push_back(entry);
    }
    return entries;
}

inline uint64_t LastSequence(OrvaneEmulator::StoreEmulator& emulator)
{
    const auto entries = emulator.requestLog().entries();
    return entries.empty() ? 0 : entries.back().sequence;
}

inline std::vector<OrvaneEmulator::LoggedRequest> EntriesTo(OrvaneEmulator::StoreEmulator& emulator, const std::string& path)
{
    std::vector<OrvaneEmulator::LoggedRequest> entries;
    for (const auto& entry : emulator.requestLog().entries()) {
        if (entry.path == path) entries.push_back(entry);
    }
    return entries;
}

struct TokenAnswer {
    std::string accessToken;
    std::string refreshToken;
    int64_t expiresIn = 0;
    std::string userId;
};

inline bool ReadTokenAnswer(const std::string& body, TokenAnswer& answer)
{
    Poco::JSON::Object::Ptr object = ParseObject(body);
    if (!object || !object->has("access_token") || !object->has("refresh_token")) return false;
    answer.accessToken = object->getValue<std::string>("access_token");
    answer.refreshToken = object->getValue<std::string>("refresh_token");
    answer.expiresIn = object->getValue<Poco::Int64>("expires_in");
    answer.userId = object->optValue<std::string>("user_id", "");
    return true;
}

// Points the configuration-document host at the emulator while it lives.
class ConfigurationHostScope {
public:
    explicit ConfigurationHostScope(const std::string& host) : m_saved(OrvaneClient::API_STATUS_ENDPOINT_HOST)
    {
        OrvaneClient::API_STATUS_ENDPOINT_HOST = host;
    }
    ~ConfigurationHostScope() { OrvaneClient::API_STATUS_ENDPOINT_HOST = m_saved; }

private:
    std::string m_saved;
};

}  // namespace OrvaneTest
