// The work pool: a queue of jobs under one lock, and the threads that take them.
#include "work_pool.h"

#include "threads.h"

#include <atomic>
#include <csignal>
#include <sched.h>

namespace {

std::atomic<unsigned> g_work_threads{0};  // 0: not set, usable_cpus()

void run_jobs(WorkPool& pool, unsigned index) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.queued.wait(held, [&] { return pool.stopping || !pool.jobs.empty(); });
        if (pool.stopping) {
            held.unlock();
            if (pool.at_stop) pool.at_stop(index);
            return;
        }
        auto [job, done] = std::move(pool.jobs.front());
        pool.jobs.pop_front();
        held.unlock();
        job(index);
        held.lock();
        if (done == nullptr) continue;
        *done = true;
        pool.finished.notify_all();
    }
}

}  // namespace

unsigned usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void set_work_threads(unsigned threads) { g_work_threads = threads; }

unsigned work_threads() {
    const unsigned n = g_work_threads;
    return n != 0 ? n : usable_cpus();
}

WorkPool::~WorkPool() { work_pool_stop(*this); }

std::thread quiet_thread(std::function<void()> f) {
    // The thread inherits the mask: every signal held off but those a fault raises.
    sigset_t all, before;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread t(std::move(f));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return t;
}

void work_pool_start(WorkPool& pool, unsigned threads, std::function<void(unsigned)> at_stop) {
    pool.at_stop = std::move(at_stop);
    for (unsigned i = 0; i < threads; ++i) pool.threads.push_back(quiet_thread([&pool, i] { run_jobs(pool, i); }));
}

void work_pool_queue(WorkPool& pool, bool* done, std::function<void(unsigned)> job) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        if (done != nullptr) *done = false;
        pool.jobs.emplace_back(std::move(job), done);
    }
    pool.queued.notify_one();
}

void work_pool_signal(WorkPool& pool, bool* done) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        *done = true;
    }
    pool.finished.notify_all();
}

bool work_pool_done(WorkPool& pool, const bool* done) {
    const std::lock_guard<std::mutex> held(pool.lock);
    return *done;
}

void work_pool_wait(WorkPool& pool, const bool* done) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.finished.wait(held, [&] { return *done; });
}

void work_pool_stop(WorkPool& pool) {
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.stopping = true;
        pool.jobs.clear();
    }
    pool.queued.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}
