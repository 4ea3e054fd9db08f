// Threads for the library's work that splits into independent jobs (a LAZ file's chunks). How
// many the work may use is the interface's (threads.h).
#ifndef QUORVEX_WORK_POOL_H
#define QUORVEX_WORK_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Jobs run by a fixed set of threads in the order they were queued, each told the index of the
// thread that runs it (0 to threads - 1), so that it can use that thread's own state. The thread
// that queues them waits for each by its flag. The threads hold off every signal they can, so
// that the process's handlers run on the thread that queued the work. Destroying the pool
// (after a fatal failure too) drops the jobs not started, waits for those running and joins
// every thread.
struct WorkPool {
    std::mutex lock;
    std::condition_variable queued;    // a job was queued, or the pool is stopping
    std::condition_variable finished;  // a job is done
    std::deque<std::pair<std::function<void(unsigned)>, bool*>> jobs;
    bool stopping = false;
    std::function<void(unsigned)> at_stop;
    std::vector<std::thread> threads;

    WorkPool() = default;
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    ~WorkPool();
};

// Starts the threads; each runs at_stop(its index), if given, as it stops, so that what it
// made for its jobs is let go on the thread that made it, all threads at once.
void work_pool_start(WorkPool& pool, unsigned threads, std::function<void(unsigned)> at_stop = {});

// Starts a thread that runs f with every signal held off but those a fault raises, as the
// pool's threads do.
std::thread quiet_thread(std::function<void()> f);
// Queues job; *done (false until then) is set, under the pool's lock, once it has run. With
// done null the job's work may take several jobs, and the last of them says so itself
// (work_pool_signal).
void work_pool_queue(WorkPool& pool, bool* done, std::function<void(unsigned)> job);
// Sets *done under the pool's lock and wakes those waiting for it.
void work_pool_signal(WorkPool& pool, bool* done);
// Whether the job whose flag is done has run (without waiting); what it wrote is then the
// caller's to read.
bool work_pool_done(WorkPool& pool, const bool* done);
// Waits until the job whose flag is done has run; what it wrote is then the caller's to read.
void work_pool_wait(WorkPool& pool, const bool* done);
// Drops the jobs not started, waits for those running and joins the threads.
void work_pool_stop(WorkPool& pool);

#endif
