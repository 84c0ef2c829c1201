#include "engine/worker_pool.h"

#include <algorithm>

WorkerPool::WorkerPool(int threads)
{
    const int workers = std::max(0, threads - 1);
    workers_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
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
            call(fn, i);
        return;
    }
    *slot = Slot{call, fn, count, 0, 0, true};
    open_parts_ += count;
    lock.unlock();
    // Only as many workers as there are parts for them; the caller takes one itself.
    for (int i = std::min<int>(count - 1, int(workers_.size())); i > 0; --i)
        wake_.notify_one();

    lock.lock();
    while (slot->next < count) {
        const int i = slot->next++;
        --open_parts_;
        lock.unlock();
        call(fn, i);
        lock.lock();
        ++slot->done;
    }
    finished_.wait(lock, [slot, count] { return slot->done == count; });
    slot->busy = false;
}

void WorkerPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || open_parts_ > 0; });
        if (open_parts_ == 0)
            return;  // stopping, and nothing is left half done
        // The call with most parts left: two stages running at once share the workers.
        Slot* slot = nullptr;
        for (Slot& s : slots_) {
            if (s.busy && s.next < s.count && (!slot || s.count - s.next > slot->count - slot->next))
                slot = &s;
        }
        const int i = slot->next++;
        --open_parts_;
        const Call call = slot->call;
        void* const fn = slot->fn;
        lock.unlock();
        call(fn, i);
        lock.lock();
        if (++slot->done == slot->count)
            finished_.notify_all();
    }
}
