/*
 * Turns failures into JSON reports and passes them through one throttled, single-sender channel.
 * The named report methods build their text with StartReport() and hand it to sendProblemReport(),
 * which checks the interval, records the time in memory and in the settings file, and starts a
 * thread that runs a ProblemReportRunner. That thread ends by calling senderFinished(), which
 * clears m_sending and wakes whoever waits in flush() or finishSending(). The mutex covers the
 * throttle state and the thread object, but is not held by the sender while it posts.
 */
#include "common/ProblemReporter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberParser.h>

#include "common/ApplicationEnvironment.h"
#include "common/CommonConstants.h"
#include "common/JsonMessageBuilder.h"
#include "common/DurableFile.h"
#include "common/Logger.h"
#include "common/ProblemReportRunner.h"
#include "common/RecentMemoryBufferChannel.h"
#include "common/Thread.h"
#include "common/Utilities.h"

namespace OrvaneClient {

namespace {

const char* const kConfigFileName = "Config.json";
const char* const kLastReportTimeKey = "lastReportTime";
const long kFlushMilliseconds = 250;
const Poco::Timestamp::TimeVal kMicrosecondsPerSecond = 1000000;

// Used when the options carry no clock.
class SystemClock : public ProblemReporter::Clock {
public:
    Poco::Timestamp::TimeVal now() const override { return Poco::Timestamp().epochMicroseconds(); }
};

// Worked out anew on each call, so a reporter follows the application-support root in force at
// that moment.
std::string ConfigPath()
{
    return Utilities::AppendPath(ApplicationEnvironment::GetApplicationSupportRootPath(), kConfigFileName);
}

// The settings object of the file, or null when the file does not hold a JSON object.
Poco::JSON::Object::Ptr ReadSettings(const std::string& path)
{
    // Null stands for several cases alike: the file cannot be opened, its text is not valid JSON,
    // or its top level is something else, such as the array "[1]". Callers that must tell a
    // missing file from a damaged one check for existence first.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return nullptr;
        std::ostringstream contents;
        contents << in.rdbuf();
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(contents.str());
        // Checked before extract(), which throws when the held type differs from the requested
        // one.
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return nullptr;
        return parsed.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

}  // namespace

ProblemReporter& ProblemReporter::Instance()
{
    // Never destroyed: reports may be raised while static objects are torn down.
    static ProblemReporter* instance = new ProblemReporter();
    return *instance;
}

// The stored time is read without the mutex, which is fine here because no other thread can know
// the object yet. Without a stored time m_lastSendingTime stays 0, that is 1970, so the first
// report passes the throttle.
ProblemReporter::ProblemReporter(Options options)
    : m_clock(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      m_endpoint(options.endpoint.empty() ? PROBLEM_REPORTER_ENDPOINT : std::move(options.endpoint))
{
    readLastSendingTime();
}

ProblemReporter::~ProblemReporter()
{
    // The sender's function holds a plain pointer to this object and calls senderFinished() at its
    // end, so the members must outlive the thread. The wait has no time limit; finishSending() is
    // the bounded way.
    if (m_sender) m_sender->join();
}

void ProblemReporter::setComplainInterval(unsigned seconds)
{
    // Takes effect with the next report, because the interval is compared when a report arrives.
    // It is not written to the settings file.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_complainInterval = seconds;
}

Poco::Timestamp::TimeVal ProblemReporter::lastSendingTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSendingTime;
}

void ProblemReporter::sendProblemReport(const std::string& report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Poco::Timestamp::TimeVal now = m_clock->now();
    const Poco::Timestamp::TimeVal elapsed = now - m_lastSendingTime;
    // Both sides are in microseconds. With 600 s the limit is 600000000: an elapsed time of
    // 599999999 is dropped and logged as 599s, while exactly 600000000 passes.
    if (elapsed < static_cast<Poco::Timestamp::TimeVal>(m_complainInterval) * kMicrosecondsPerSecond) {
        Logger::LogInfo("Discarding problem report because %ds elapsed since last sending",
                        static_cast<int>(elapsed / kMicrosecondsPerSecond));
        return;
    }
    // The interval counts from the attempt, not from a successful sending: the time is recorded
    // before the thread starts, and a report that fails later does not give it back.
    m_lastSendingTime = now;
    storeLastSendingTime(now);

    // Taken on the caller's thread before the runner starts, so the snippet shows the log as it
    // stood at the failure, without the runner's own "Sending problem report" line.
    std::string snippet = RecentMemoryBufferChannel::Instance()->getContents();
    if (m_sending) return;

    // The previous sender has finished its work (m_sending is false); let its thread end before
    // the object is replaced.
    if (m_sender) m_sender->join();
    m_sender.reset(new Thread("ProblemReporter"));
    // Set while m_mutex is held. However fast the new thread is, senderFinished() has to wait for
    // the mutex and so cannot clear the flag before this method is done.
    m_sending = true;
    // Shared because std::function needs a copyable callable; the function's copy keeps the runner
    // alive after this method returns.
    auto runner = std::make_shared<ProblemReportRunner>(report, std::move(snippet), m_endpoint);
    try {
        m_sender->start(std::function<void()>([this, runner] {
            runner->run();
            senderFinished();
        }));
    } catch (const Poco::Exception& e) {
        // No thread could be made: the report is lost like any other failed sending.
        m_sending = false;
        // Dropped so that no later call joins a thread that never started.
        m_sender.reset();
        Logger::LogWarning("Error during sending problem report: %s", e.name());
    }
}

// Runs on the sender thread as its last step. Nothing after it takes m_mutex, which is why other
// methods may join the thread while holding the mutex once they have seen m_sending false; joining
// earlier would deadlock.
void ProblemReporter::senderFinished()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sending = false;
    m_idle.notify_all();
}

void ProblemReporter::flush() { flush(kFlushMilliseconds); }

bool ProblemReporter::flush(long milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait releases the mutex, so senderFinished() can get in. The predicate makes it return
    // at once when nothing is being sent and ignores spurious wake-ups. After a timeout the result
    // is false and the sender simply goes on.
    return m_idle.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_sending; });
}

// On a timeout the thread is left untouched, so the call can be repeated. After success m_sender
// is null, and a later report may start a new thread.
bool ProblemReporter::finishSending(long milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_idle.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_sending; })) return false;
    // The sender said it finished; what is left of its thread ends at once.
    if (m_sender) m_sender->join();
    m_sender.reset();
    return true;
}

// REQUIRES: m_mutex held.
void ProblemReporter::storeLastSendingTime(Poco::Timestamp::TimeVal time)
{
    // Reads the whole settings object, changes one key and writes everything back, so that other
    // settings in the file survive. An unreadable file is removed and its contents are lost.
    const std::string path = ConfigPath();
    Poco::JSON::Object::Ptr settings;
    try {
        if (Poco::File(path).exists()) {
            settings = ReadSettings(path);
            if (!settings) {
                Logger::LogWarning("Unable to read json contents from %s", path.c_str());
                Poco::File(path).remove();
            }
        }
    } catch (const Poco::Exception&) {
        // The damaged file is replaced by the rename below all the same.
    }
    // Reached with null for a missing file as well as for a damaged one; both start from an empty
    // object.
    if (!settings) settings = new Poco::JSON::Object;
    // Stored as a JSON string of decimal microseconds, for example "1700000000000000", which
    // readLastSendingTime() turns back into a number.
    settings->set(kLastReportTimeKey, std::to_string(time));

    std::ostringstream contents;
    settings->stringify(contents, 0);
    // Created 0666 narrowed by the umask: a settings file every local account could rewrite would
    // let any of them change what the client logs and reports.
    Status status;
    // The folder has to exist before the file can be put there, so the replacement is tried only
    // if that step succeeded. A failure is just logged: the time in memory still throttles this
    // process, but a later run will not see it.
    if (Utilities::CreateDirectoryForFile(path, &status)) status = DurableFile::Replace(path, contents.str());
    if (!status.ok()) {
        Logger::LogWarning("Unable to store the last problem report time in %s: %s", path.c_str(),
                           status.message().c_str());
    }
}

// Called from the constructor only, without locking. Whatever is missing or unusable leaves
// m_lastSendingTime at its start value, so a bad file can let a report through early but never
// stops the client.
void ProblemReporter::readLastSendingTime()
{
    const std::string path = ConfigPath();
    if (!Utilities::GetFileExists(path)) return;
    const Poco::JSON::Object::Ptr settings = ReadSettings(path);
    if (!settings) {
        Logger::LogWarning("Unable to read json contents from %s", path.c_str());
        return;
    }
    try {
        if (!settings->has(kLastReportTimeKey)) return;
        // Converting to text first accepts the value both as a JSON string and as a plain number.
        const std::string text = settings->get(kLastReportTimeKey).convert<std::string>();
        Poco::Int64 value = 0;
        // The member is assigned only after a successful parse; text such as "abc" makes
        // tryParse64() return false instead of throwing.
        if (!text.empty() && Poco::NumberParser::tryParse64(text, value, ',')) m_lastSendingTime = value;
    } catch (const Poco::Exception&) {
        // A value that is not a number leaves the start value.
    }
}

namespace {

// The report's root with the arguments every report carries.
JsonMessageBuilder::JsonObject::Ptr StartReport(JsonMessageBuilder& builder, const std::string& type)
{
    // The returned arguments object belongs to the report the builder holds: what callers chain
    // onto it appears in builder.toString(), so they add their properties before calling that.
    JsonMessageBuilder::JsonObject::Ptr arguments = builder.makeProblemReport(type);
    arguments->addStringProperty("clientVersion", CLIENT_VERSION_STRING)
        .addStringProperty("osIdentification", OPERATING_SYSTEM_STRING + ": " + Poco::Environment::osDisplayName() +
                                                   " " + Poco::Environment::osVersion())
        .addStringProperty("os", OPERATING_SYSTEM_STRING);
    return arguments;
}

}  // namespace

void ProblemReporter::autoUpdateFailedParsing(const std::string& jsonUrl, const std::string& params)
{
    JsonMessageBuilder builder;
    StartReport(builder, "AutoUpdate-Parsing-Failed")->addStringProperty("jsonUrl", jsonUrl).addStringProperty("params", params);
    sendProblemReport(builder.toString());
    // The sender works on its own thread, so this gives it a bounded time to finish before control
    // returns to the updater. If the report was dropped and nothing is being sent, there is no
    // wait.
    flush();
}

void ProblemReporter::autoUpdateFailedHashMismatch(const std::string& filepath)
{
    JsonMessageBuilder builder;
    StartReport(builder, "AutoUpdate-Hash-Mismatch")->addStringProperty("filepath", filepath);
    sendProblemReport(builder.toString());
    flush();
}

void ProblemReporter::autoUpdateFailedLocking(const std::string& filepath, const std::string& params)
{
    JsonMessageBuilder builder;
    StartReport(builder, "AutoUpdate-Failed-Locking")->addStringProperty("filepath", filepath).addStringProperty("params", params);
    sendProblemReport(builder.toString());
    flush();
}

// Like the client reports below, returns without waiting for the sending to finish.
void ProblemReporter::miniManifestFailedParsing(const std::string& gid, const std::string& gameName,
                                                const std::string& errorBuffer)
{
    JsonMessageBuilder builder;
    StartReport(builder, "MiniManifest-Failed-Parsing")
        ->addStringProperty("gid", gid)
        .addStringProperty("gameName", gameName)
        .addStringProperty("errorBuffer", errorBuffer);
    sendProblemReport(builder.toString());
}

void ProblemReporter::redistDefinitionNotFound(const std::string& gid, const std::string& redistName)
{
    JsonMessageBuilder builder;
    StartReport(builder, "Redist-Definition-Not-Found")->addStringProperty("gid", gid).addStringProperty("redistName", redistName);
    sendProblemReport(builder.toString());
}

void ProblemReporter::depotManifestUrlFailed(const std::string& gid, const std::string& gameName,
                                             const std::string& url, Poco::Net::HTTPResponse::HTTPStatus httpStatus,
                                             bool isRedist, ManifestFetchingProblem problem)
{
    // The kind completes the report type, so FETCH_FAILED gives "Depot-Manifest-Url-Fetch-Failed".
    // A value outside the enumeration is still reported, with "?" in its place.
    const char* kind = problem == FETCH_FAILED ? "Fetch-Failed" : problem == PARSING_FAILED ? "Parsing-Failed" : "?";
    JsonMessageBuilder builder;
    StartReport(builder, std::string("Depot-Manifest-Url-") + kind)
        ->addStringProperty("gid", gid)
        .addStringProperty("gameName", gameName)
        .addStringProperty("url", url)
        .addNumericProperty("httpStatus", static_cast<uint64_t>(httpStatus))
        .addBoolProperty("isRedist", isRedist);
    sendProblemReport(builder.toString());
}

void ProblemReporter::permanentDownloadFailure(const std::string& gid, const std::string& gameName,
                                               const std::string& filePath, const std::string& url,
                                               Poco::Net::HTTPResponse::HTTPStatus httpStatus,
                                               uint64_t downloadErrorCount)
{
    JsonMessageBuilder builder;
    StartReport(builder, "Permanent-Download-Failure")
        ->addStringProperty("gid", gid)
        .addStringProperty("gameName", gameName)
        .addStringProperty("filePath", filePath)
        .addStringProperty("url", url)
        .addNumericProperty("httpStatus", static_cast<uint64_t>(httpStatus))
        .addNumericProperty("downloadErrorCount", downloadErrorCount);
    sendProblemReport(builder.toString());
}

void ProblemReporter::persistentHashMismatch(const std::string& gid, const std::string& gameName,
                                             const std::string& filePath, const std::string& probableSourceUrl)
{
    JsonMessageBuilder builder;
    // A type of its own, distinct from the updater's "AutoUpdate-Hash-Mismatch", so the two can be
    // told apart by type.
    StartReport(builder, "Hash-Mismatch")
        ->addStringProperty("gid", gid)
        .addStringProperty("gameName", gameName)
        .addStringProperty("filePath", filePath)
        .addStringProperty("probableSourceUrl", probableSourceUrl);
    sendProblemReport(builder.toString());
}

void ProblemReporter::failedGettingFileUrl(const std::string& gid, const std::string& gameName,
                                           const std::string& filePath, const std::string& url,
                                           Poco::Net::HTTPResponse::HTTPStatus httpStatus)
{
    JsonMessageBuilder builder;
    StartReport(builder, "Failed-Getting-File-Url")
        ->addStringProperty("gid", gid)
        .addStringProperty("gameName", gameName)
        .addStringProperty("filePath", filePath)
        .addStringProperty("url", url)
        .addNumericProperty("httpStatus", static_cast<uint64_t>(httpStatus));
    sendProblemReport(builder.toString());
}

}  // namespace OrvaneClient
