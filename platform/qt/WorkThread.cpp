/*
 * Starts one thread per piece of work and keeps them in a shared, mutex-guarded list until they
 * are joined. Each start first joins the threads that have ended; waiting, and the list's
 * destruction at exit, join them all. Results travel back separately, as calls queued on the
 * application object.
 */
#include "WorkThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

class WorkThreads {
public:
    ~WorkThreads() { Join(true); }

    void Add(Worker worker)
    {
        const std::lock_guard lock(mutex_);
        workers_.push_back(std::move(worker));
    }

    void Join(bool all)
    {
        // Moved out under the lock and joined outside it, so a long join does not block another
        // thread's Add.
        std::vector<Worker> joined;
        {
            const std::lock_guard lock(mutex_);
            for (auto i = workers_.begin(); i != workers_.end();) {
                if (all || *i->ended) {
                    joined.push_back(std::move(*i));
                    i = workers_.erase(i);
                } else {
                    ++i;
                }
            }
        }
        for (Worker& worker : joined)
            worker.thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

WorkThreads& Threads()
{
    static WorkThreads threads;
    return threads;
}

} // namespace

void detail::StartWorkThread(std::function<void()> body)
{
    Threads().Join(false);
    Worker worker;
    worker.ended = std::make_shared<std::atomic<bool>>(false);
    worker.thread = std::thread([body = std::move(body), ended = worker.ended]() mutable {
        body();
        // Frees the captures before the flag is set, so a slow destructor does not hold up the
        // join made by the next start.
        body = nullptr;
        *ended = true;
    });
    Threads().Add(std::move(worker));
}

void detail::PostToApplication(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

// Not to be called from a work thread, which would join itself. Calls already posted still wait
// for the event loop.
void WaitForWorkThreads()
{
    Threads().Join(true);
}

} // namespace platform
