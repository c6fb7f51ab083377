#include "OffThread.h"

#include "platform/qt/WorkThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

namespace {

// How often the waiting window looks whether the work has ended or Stop was pressed.
constexpr int kPollMs = 10;

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

// The work left running: joined once it has ended, when the next work starts, and all of it at the
// program's end, so that no thread outlives the program's own objects.
class LeftWork {
public:
    ~LeftWork() { Join(true); }

    void Add(Worker worker)
    {
        const std::lock_guard lock(mutex_);
        workers_.push_back(std::move(worker));
    }

    void Join(bool all)
    {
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

LeftWork& Left()
{
    static LeftWork left;
    return left;
}

Worker Start(std::function<void()> body)
{
    Left().Join(false);
    Worker worker;
    worker.ended = std::make_shared<std::atomic<bool>>(false);
    worker.thread = std::thread([body = std::move(body), ended = worker.ended]() mutable {
        body();
        // What the work held goes here, on its own thread, before it counts as ended.
        body = nullptr;
        *ended = true;
    });
    return worker;
}

} // namespace

bool detail::WaitForWork(std::function<void()> body, const std::function<bool()>& stopRequested)
{
    if (stopRequested())
        return false;
    Worker worker = Start(std::move(body));
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (*worker.ended || stopRequested())
                loop.quit();
        });
        poll.start(kPollMs);
        // Returns early only when the program is quitting; then the work is awaited below.
        loop.exec();
    }
    if (!*worker.ended && stopRequested()) {
        Left().Add(std::move(worker));
        return false;
    }
    worker.thread.join();
    return true;
}

void detail::StartLeftWork(std::function<void()> body)
{
    Left().Add(Start(std::move(body)));
}

void WaitForLeftWork()
{
    Left().Join(true);
    platform::WaitForWorkThreads();
}

} // namespace app
