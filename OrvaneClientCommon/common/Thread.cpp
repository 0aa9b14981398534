#include "common/Thread.h"

#include <memory>

#include <pthread.h>

#include "common/CrashReporter.h"

namespace OrvaneClient {

namespace {

// Runs the work between the crash reporter's registration calls, then deletes itself.
class ThreadWork : public Poco::Runnable {
public:
    ThreadWork(std::string name, std::function<void()> work) : m_name(std::move(name)), m_work(std::move(work)) {}

    void run() override
    {
        struct Cleanup {
            ThreadWork* self;
            ~Cleanup()
            {
                CrashReporter::RemoveCurrentThread();
                delete self;
            }
        } cleanup{this};
        // The kernel keeps 15 characters; debuggers and process lists then show the same name.
        ::pthread_setname_np(::pthread_self(), m_name.substr(0, 15).c_str());
        CrashReporter::AddCurrentThread();
        m_work();
    }

private:
    std::string m_name;
    std::function<void()> m_work;
};

}  // namespace

Thread::Thread(const std::string& name) : m_thread(name) {}

Thread::~Thread()
{
    if (Poco::Thread::current() != &m_thread) join();
}

void Thread::start(void (*function)(void*), void* data)
{
    start(std::function<void()>([function, data] { function(data); }));
}

void Thread::start(Poco::Runnable& runnable)
{
    start(std::function<void()>([&runnable] { runnable.run(); }));
}

void Thread::start(std::function<void()> work)
{
    std::unique_ptr<ThreadWork> runnable(new ThreadWork(m_thread.getName(), std::move(work)));
    m_thread.start(*runnable);
    // From here on the work deletes itself when it returns.
    runnable.release();
}

void Thread::join()
{
    if (Poco::Thread::current() == &m_thread) return;
    std::lock_guard<std::mutex> lock(m_joinMutex);
    // POCO refuses to join a thread twice; a second join has nothing left to wait for.
    if (m_joined) return;
    m_thread.join();
    m_joined = true;
}

bool Thread::tryJoin(long milliseconds)
{
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_joined) return true;
    if (!m_thread.tryJoin(milliseconds)) return false;
    m_joined = true;
    return true;
}

bool Thread::isRunning() const { return m_thread.isRunning(); }

void Thread::stop() {}

std::string Thread::name() const { return m_thread.getName(); }

}  // namespace OrvaneClient
