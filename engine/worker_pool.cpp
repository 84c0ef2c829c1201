#include "engine/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

WorkerPool::WorkerPool(int threads, std::chrono::microseconds spin) : spin_(spin)
{
    const int workers = std::max(0, threads - 1);
    workers_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this, i] {
            pthread_setname_np(pthread_self(), "pool");  // as top -H and /proc show it
            work(i + 1);
        });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // std::thread::join is a pthread join, which ThreadSanitizer follows.
    for (std::thread& t : workers_)
        t.join();
}

void WorkerPool::run_parts(int count, Call call, void* fn)
{
    std::unique_lock lock(mutex_);
    Slot* slot = nullptr;
    if (count > 1 && !workers_.empty()) {
        for (Slot& s : slots_) {
            if (!s.busy) {
                slot = &s;
                break;
            }
        }
    }
    if (!slot) {
        lock.unlock();
        for (int i = 0; i < count; ++i)
            call(fn, i, 0);
        return;
    }
    *slot = Slot{call, fn, count, 0, 0, true};
    open_parts_.store(open_parts_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    // Spinning workers see the parts by themselves; only sleeping ones need a wake-up,
    // and only as many as there are parts for them (the caller takes one itself).
    const int wake = std::min(count - 1, sleeping_);
    lock.unlock();
    for (int i = 0; i < wake; ++i)
        wake_.notify_one();

    lock.lock();
    while (slot->next < count) {
        const int i = slot->next++;
        open_parts_.store(open_parts_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        lock.unlock();
        call(fn, i, 0);
        lock.lock();
        ++slot->done;
    }
    finished_.wait(lock, [slot, count] { return slot->done == count; });
    slot->busy = false;
}

void WorkerPool::work(int thread)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (open_parts_.load(std::memory_order_relaxed) == 0 && !stop_ && spin_.count() > 0) {
            // Waking a sleeping thread takes tens of microseconds on a virtual machine: where
            // that matters more than the CPU, look for the next block's parts a while first.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + spin_;
            for (int i = 1; open_parts_.load(std::memory_order_relaxed) == 0; ++i) {
                cpu_relax();
                if (i % 64 == 0 && std::chrono::steady_clock::now() > until)
                    break;
            }
            lock.lock();
        }
        ++sleeping_;
        wake_.wait(lock, [this] { return stop_ || open_parts_.load(std::memory_order_relaxed) > 0; });
        --sleeping_;
        if (open_parts_.load(std::memory_order_relaxed) == 0)
            return;  // stopping, and nothing is left half done
        // The call with most parts left: two stages running at once share the workers.
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            if (s.busy && s.next < s.count && (!slot || s.count - s.next > slot->count - slot->next))
                slot = &s;
        }
        const int i = slot->next++;
        open_parts_.store(open_parts_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        const Call call = slot->call;
        void* const fn = slot->fn;
        lock.unlock();
        call(fn, i, thread);
        lock.lock();
        if (++slot->done == slot->count)
            finished_.notify_all();
    }
}
