/*
 * Runs each piece of work on a thread of its own and joins it later: start() first reaps the
 * threads that have flagged themselves finished, and joinAll(), which the destructor calls, waits
 * for the rest. One mutex guards both the list and the flags.
 */
#include "platform/worker_threads.h"

#include <vector>

namespace qelvan {

WorkerThreads::~WorkerThreads() { joinAll(); }

void WorkerThreads::start(std::function<void()> work) {
    joinFinished();
    std::lock_guard lock(mutex_);
    Worker& worker = workers_.emplace_back();
    // The list's nodes never move, so the thread may mark its own entry.
    worker.thread = std::thread([this, &worker, work = std::move(work)] {
        work();
        std::lock_guard done(mutex_);
        worker.finished = true;
    });
}

void WorkerThreads::joinFinished() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (auto& worker : finished) worker.thread.join();
}

void WorkerThreads::joinAll() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    // Joined with the mutex released, since a running thread still needs it to set its flag;
    // holding it here would deadlock.
    for (auto& worker : all) worker.thread.join();
}

}  // namespace qelvan
