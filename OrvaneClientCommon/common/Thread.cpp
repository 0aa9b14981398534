#include "Thread.h"

#include "CrashReporter.h"

namespace OrvaneClient {

namespace {

// Runs the work between the crash reporter's registration calls, then deletes itself.
class ThreadWork : public Poco::Runnable {
public:
    explicit ThreadWork(std::function<void()> work) : m_work(std::move(work)) {}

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
        CrashReporter::AddCurrentThread();
        m_work();
    }

private:
    std::function<void()> m_work;
};

}  // namespace

Thread::Thread(const std::string& name) : m_thread(name) {}

Thread::~Thread()
{
    if (m_thread.isRunning() && Poco::Thread::current() != &m_thread) m_thread.join();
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
    m_thread.start(*new ThreadWork(std::move(work)));
}

void Thread::join()
{
    if (Poco::Thread::current() == &m_thread) return;
    m_thread.join();
}

bool Thread::tryJoin(long milliseconds) { return m_thread.tryJoin(milliseconds); }

bool Thread::isRunning() const { return m_thread.isRunning(); }

void Thread::stop() {}

std::string Thread::name() const { return m_thread.getName(); }

}  // namespace OrvaneClient
