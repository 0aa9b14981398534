// store-emulator: runs the local store until SIGINT or SIGTERM.
//
//   store-emulator --data DIR --cert PEM --key PEM [--ca PEM] [--store FILE] [--https-port N] [--http-port N]
//                  [--ready-file FILE] [--env-file FILE] [--publish DESCRIPTION]...
//                  [--publish-update FOLDER --update-version V [--update-kind client|core]
//                   [--update-channel C] [--update-prefix P]] [--quiet]
//
// Ports default to 0 (free ports). When serving, it prints the ready line on standard output and
// writes the ready file (ports, admin key, client settings as JSON, mode 0600) and the env file
// (ORVANE_<NAME>=value lines).
#include "store-emulator/StoreEmulator.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Turns the command line into emulator options, starts the emulator, publishes what was asked for,
// announces readiness and then waits for a stop signal. Stop signals are blocked in all threads
// and taken by one waiter thread, which cancels a running publication and wakes main through a
// flag and a condition variable. The order matters: signals are blocked before any thread starts,
// and the ready file and ready line come only after all publications have succeeded. The exit code
// is 2 for bad arguments, 1 for a failed step and 0 after a requested stop.
struct Arguments {
    OrvaneEmulator::EmulatorOptions options;
    std::string readyFile;
    std::string envFile;
    std::vector<std::string> publish;
    OrvaneEmulator::Publisher::UpdateDescription update;
    bool quiet = false;
};

void Usage()
{
    std::cerr << "usage: store-emulator --data DIR --cert PEM --key PEM [--ca PEM] [--store FILE]\n"
                 "                      [--https-port N] [--http-port N]\n"
                 "                      [--ready-file FILE] [--env-file FILE] [--publish DESCRIPTION]...\n"
                 "                      [--publish-update FOLDER --update-version V [--update-kind client|core]\n"
                 "                       [--update-channel C] [--update-prefix P]] [--quiet]\n";
}

// Accepts 0 to 65535 and leaves the port untouched on failure. "8080x" fails because parsing stops
// at the x, and "65536" fails the range check; a number too big for long is clamped by strtol and
// fails there too.
bool ParsePort(const std::string& text, uint16_t& port)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Accepts both "--data DIR" and "--data=DIR". A repeated option overwrites the earlier value,
// except --publish, which collects them in order.
bool ParseArguments(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        // Only the first equals sign splits, so "--publish=a=b" gives the value "a=b".
        const size_t equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // Handled before a value is fetched, because this flag must not consume the argument after
        // it.
        if (name == "--quiet") {
            arguments.quiet = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                std::cerr << "store-emulator: " << name << " needs a value\n";
                return false;
            }
            value = argv[++i];
        }
        auto& options = arguments.options;
        if (name == "--data") options.dataDir = value;
        else if (name == "--store") options.storeFile = value;
        else if (name == "--cert") options.certificateFile = value;
        else if (name == "--key") options.privateKeyFile = value;
        else if (name == "--ca") options.caFile = value;
        else if (name == "--https-port") {
            if (!ParsePort(value, options.httpsPort)) return false;
        } else if (name == "--http-port") {
            if (!ParsePort(value, options.httpPort)) return false;
        } else if (name == "--ready-file") arguments.readyFile = value;
        else if (name == "--env-file") arguments.envFile = value;
        else if (name == "--publish") arguments.publish.push_back(value);
        else if (name == "--publish-update") arguments.update.folder = value;
        else if (name == "--update-version") arguments.update.version = value;
        else if (name == "--update-kind") arguments.update.kind = value;
        else if (name == "--update-channel") arguments.update.channel = value;
        else if (name == "--update-prefix") arguments.update.pathPrefix = value;
        else {
            std::cerr << "store-emulator: unknown option " << name << "\n";
            return false;
        }
    }
    const auto& options = arguments.options;
    if (options.dataDir.empty() || options.certificateFile.empty() || options.privateKeyFile.empty()) {
        std::cerr << "store-emulator: --data, --cert and --key are required\n";
        return false;
    }
    return true;
}

// The ready and env files hold the admin key and the OAuth client: readable by the owner only.
bool WritePrivateFile(const std::string& path, const std::string& contents)
{
    // Written beside the target and then renamed, so a program waiting for the path sees a
    // complete file with its final mode, never a partly written one. Being in the same directory
    // keeps the rename within one file system.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        // A failed open or write leaves the stream in a failed state, so this one test covers all
        // three steps. The enclosing block closes the file before its mode is changed and it is
        // renamed.
        if (!out.flush()) return false;
    }
    if (::chmod(temporary.c_str(), 0600) != 0) return false;
    try {
        Poco::File(temporary).renameTo(path);
    } catch (const Poco::Exception&) {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        Usage();
        return 2;
    }

    // Block the stop signals before any thread starts, so that every thread inherits the mask and
    // only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Keeps lines from different threads whole. The trace callback holds a reference to it, so it
    // is declared before the emulator and destroyed after it.
    std::mutex outputMutex;
    if (!arguments.quiet) {
        arguments.options.trace = [&outputMutex](const std::string& line) {
            std::lock_guard<std::mutex> lock(outputMutex);
            std::cout << line << std::endl;
        };
    }

    OrvaneEmulator::StoreEmulator emulator;
    std::string error;
    if (!emulator.start(arguments.options, error)) {
        std::cerr << "store-emulator: " << error << "\n";
        return 1;
    }

    // A stop signal may arrive while a large product is still being published: it stops the
    // publication, and the program then ends as it would after serving.
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    // Guarded by stopMutex. The flag remembers a signal that arrives before main starts to wait,
    // when the notification alone would be lost.
    bool stopRequested = false;
    // The waiter takes one signal and ends. It uses the emulator, the mutex and the condition
    // variable by reference, so it must be joined before they are destroyed.
    std::thread signalWaiter([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        emulator.cancelPublishing();
        std::lock_guard<std::mutex> lock(stopMutex);
        stopRequested = true;
        stopSignal.notify_all();
    });
    // Joins the waiter on every way out of main, since destroying a joinable std::thread
    // terminates the program. It is declared after everything the waiter uses, so it runs before
    // those are destroyed. After a normal stop the waiter has already returned, and the extra
    // SIGTERM stays pending because main blocks it.
    struct Joiner {
        std::thread& thread;
        ~Joiner()
        {
            // Ends the waiter when main leaves before any signal came.
            if (thread.joinable()) {
                ::kill(::getpid(), SIGTERM);
                thread.join();
            }
        }
    } joiner{signalWaiter};
    // Products are published in command-line order, and the first failure ends the program; those
    // before it have already been published.
    for (const auto& description : arguments.publish) {
        OrvaneEmulator::Publisher::PublishedProduct result;
        if (!emulator.publishProduct(description, result, error)) {
            std::cerr << "store-emulator: cannot publish " << description << ": " << error << "\n";
            emulator.stop();
            return 1;
        }
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "published " << result.gameId << " timestamp " << result.timestamp << std::endl;
    }
    // The folder alone decides whether an update is published; the other update options have no
    // effect without it.
    if (!arguments.update.folder.empty()) {
        std::string listName;
        if (!emulator.publishUpdate(arguments.update, listName, error)) {
            std::cerr << "store-emulator: cannot publish the update: " << error << "\n";
            emulator.stop();
            return 1;
        }
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "published update list " << listName << std::endl;
    }
    // Written after the publications, so whoever waits for this file finds the products in place.
    // The env file follows it; the ready line on standard output comes after both.
    if (!arguments.readyFile.empty() && !WritePrivateFile(arguments.readyFile, emulator.readyDocument())) {
        std::cerr << "store-emulator: cannot write " << arguments.readyFile << "\n";
        emulator.stop();
        return 1;
    }
    if (!arguments.envFile.empty()) {
        std::string lines;
        for (const auto& entry : emulator.clientSettings()) lines += entry.first + "=" + entry.second + "\n";
        if (!WritePrivateFile(arguments.envFile, lines)) {
            std::cerr << "store-emulator: cannot write " << arguments.envFile << "\n";
            emulator.stop();
            return 1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << emulator.readyLine() << std::endl;
    }

    {
        std::unique_lock<std::mutex> lock(stopMutex);
        // Returns at once if the signal came during publishing or while the files were written.
        // The predicate also guards against spurious wakeups.
        stopSignal.wait(lock, [&] { return stopRequested; });
    }
    emulator.stop();
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << "store-emulator stopped" << std::endl;
    }
    return 0;
}
