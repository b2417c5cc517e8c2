#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qelvan {

// Threads for blocking work (a runtime check, the bootstrap, a download) whose owner waits for
// all of them in one place: the destructor joins every thread still running, so no work
// outlives what it uses. Threads that have finished are joined when the next one starts.
// Used from one thread; the work itself runs on its own.
class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new thread. An exception that escapes `work` ends the process, as on
    // any thread: work reports its failures itself.
    void start(std::function<void()> work);
    // Waits for every thread started so far.
    void joinAll();

private:
    struct Worker {
        std::thread thread;
        bool finished = false;  // guarded by mutex_
    };
    void joinFinished();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace qelvan
