/*
 * Checks that fatal errors, whether reported directly, handed to a handler or escaping a POCO
 * thread, end the process with a fixed failure status and leave their message on the console and
 * in the log. Each fatal call runs in a child process made by EXPECT_EXIT, which starts the logger
 * first and then fails. The parent never starts the logger, so every child begins with a fresh
 * one. Parent and child share the environment variables and the temporary folder set up by the
 * fixture, which lets the parent read the log afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "common/Logger.h"
#include "common/OrvaneErrorHandler.h"
#include "support/TempDir.h"

using namespace OrvaneClient;
using OrvaneTest::ReadFile;
using OrvaneTest::TempDir;

namespace {

// Expected in front of every fatal message, and used both for the console pattern and for the
// search in the log file.
const char* const kPrefix = "Orvane Client encountered a fatal error: ";

// Each death test runs in a forked child that starts the real log in a private root, so the
// fatal line reaches both the console (checked by the death test) and the log file (checked by
// the parent afterwards). The remote collector branch stays on this machine.
class OrvaneErrorHandlerTest : public ::testing::Test {
protected:
    // Runs in the parent, and the forked children inherit the variables.
    void SetUp() override
    {
        ::setenv("ORVANE_SUPPORT_ROOT", m_root.path().c_str(), 1);
        ::setenv("ORVANE_LOG_HOST", "127.0.0.1:9", 1);
    }
    void TearDown() override
    {
        ::unsetenv("ORVANE_SUPPORT_ROOT");
        ::unsetenv("ORVANE_LOG_HOST");
    }

    std::string logPath() const { return m_root.file("Logs/OrvaneClient.log"); }
    // Call this only inside an EXPECT_EXIT statement. Starting the logger in the parent would hand
    // an already started one to every later child.
    void startLog() const { Logger::Start("OrvaneClient", logPath()); }

    // GoogleTest builds a new fixture for each test, so each test has its own folder, while
    // several children of one test append to or reuse the same log path.
    TempDir m_root;
};

// Escapes a POCO thread, as uncaught work would.
template <class Exception>
class Thrower : public Poco::Runnable {
public:
    explicit Thrower(Exception exception) : m_exception(std::move(exception)) {}
    // The template keeps the exact type, so what leaves the thread is the original kind of
    // exception and not a copy cut down to a base class. It also allows types that are no
    // exception class, such as int.
    void run() override { throw m_exception; }

private:
    Exception m_exception;
};

// POCO passes whatever escapes run() to the installed Poco::ErrorHandler. The thread refers to
// thrower without owning it, so join() must come before this function returns.
template <class Exception>
void ThrowOnPocoThread(Exception exception)
{
    Thrower<Exception> thrower(std::move(exception));
    Poco::Thread thread("failing worker");
    thread.start(thrower);
    thread.join();
}

// The death tests match the message with a regular expression: escape what it treats specially.
std::string Literal(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

TEST_F(OrvaneErrorHandlerTest, PanicLogsTheMessageLiterallyAndEndsWithAFailureStatus)
{
    // If the message were used as a format, these directives would change or vanish, and neither
    // the console nor the file would match.
    const std::string message = "format directives %s %n %d %% stay text";
    EXPECT_EXIT(
        {
            startLog();
            OrvaneErrorHandler::panic(message);
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus), Literal(kPrefix + message));
    EXPECT_NE(OrvaneErrorHandler::kFatalExitStatus, EXIT_SUCCESS);

    // The buffered file branch was written out before the process ended.
    EXPECT_NE(ReadFile(logPath()).find("[Fatal]: " + std::string(kPrefix) + message), std::string::npos)
        << ReadFile(logPath());
}

// Covers the three overloads: a POCO exception is reported with its name and message, a standard
// one with its what() text, and the one without an argument with a fixed text.
TEST_F(OrvaneErrorHandlerTest, EachHandlerPanicsWithTheExceptionsText)
{
    OrvaneErrorHandler handler;
    EXPECT_EXIT(
        {
            startLog();
            handler.exception(Poco::FileNotFoundException("/games/x.bin"));
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "File not found: /games/x.bin"));
    EXPECT_EXIT(
        {
            startLog();
            handler.exception(std::runtime_error("vector too long"));
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "vector too long"));
    EXPECT_EXIT(
        {
            startLog();
            handler.exception();
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "unknown exception"));
}

TEST_F(OrvaneErrorHandlerTest, StartCatchesWhatEscapesAPocoThread)
{
    // Installed in the parent, so each child forked below inherits the handler. The second Start
    // must keep the same object.
    OrvaneErrorHandler::Start();
    Poco::ErrorHandler* installed = Poco::ErrorHandler::get();
    ASSERT_NE(dynamic_cast<OrvaneErrorHandler*>(installed), nullptr);
    OrvaneErrorHandler::Start();
    EXPECT_EQ(Poco::ErrorHandler::get(), installed);

    EXPECT_EXIT(
        {
            startLog();
            ThrowOnPocoThread(Poco::IOException("disk gone"));
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "I/O error: disk gone"));
    EXPECT_EXIT(
        {
            startLog();
            ThrowOnPocoThread(std::logic_error("broken invariant"));
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "broken invariant"));
    EXPECT_EXIT(
        {
            startLog();
            ThrowOnPocoThread(42);
        },
        ::testing::ExitedWithCode(OrvaneErrorHandler::kFatalExitStatus),
        Literal(std::string(kPrefix) + "unknown exception"));
}
