#pragma once
// A few parked threads that share out the parts of one block's work.
// run(count, fn) calls fn(i) for every i in [0, count) on the pool's workers and
// on the calling thread, and returns once all calls are done; fn(i, thread) also
// learns which thread runs the part: 0 the caller, 1 … threads() − 1 a worker, so
// that a caller can keep scratch buffers per thread. Several threads may call
// run() at once (the spectrum and the glowmap stage share one pool): each call
// takes its parts itself and the idle workers help whichever call has
// parts left, so a call never waits for a part nobody has started. When more
// calls run at once than there are slots, the extra call does its parts alone.
// Between calls a worker sleeps on a condition variable, after looking for new
// parts for at most `spin` (none by default: on the busy development machine a
// spin of 50–200 µs bought no fewer drops for more CPU, see bench/README.md). A call allocates nothing: fn is passed by reference,
// never copied into a std::function.
// Threads: constructed and destroyed by the owner (the destructor joins the
// workers; no run() may be in progress then); run() from any thread; fn runs on
// the caller and on the workers, so it must be safe to call concurrently for
// different i, and must not throw.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class WorkerPool
{
public:
    // Up to this many run() calls spread over the workers at the same time.
    static constexpr int max_calls = 4;

    static constexpr std::chrono::microseconds default_spin{0};

    // `threads` counts the caller: threads − 1 workers are started (none for 1 or less).
    explicit WorkerPool(int threads, std::chrono::microseconds spin = default_spin);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Workers plus the calling thread: the most parts one call runs at the same time.
    int threads() const { return int(workers_.size()) + 1; }

    template <typename Fn>
    void run(int count, Fn&& fn)
    {
        if (count <= 0)
            return;
        using F = std::remove_reference_t<Fn>;
        auto call = [](void* f, int i, int thread) {
            if constexpr (std::is_invocable_v<F&, int, int>)
                (*static_cast<F*>(f))(i, thread);
            else
                (*static_cast<F*>(f))(i);
        };
        run_parts(count, call, const_cast<void*>(static_cast<const void*>(&fn)));
    }

private:
    using Call = void (*)(void*, int part, int thread);

    struct Slot
    {
        // All under mutex_; a caller sets the fields and frees the slot once `done` reaches `count`.
        Call call = nullptr;
        void* fn = nullptr;
        int count = 0;
        int next = 0;  // next part to hand out
        int done = 0;  // parts finished
        bool busy = false;
    };

    void run_parts(int count, Call call, void* fn);
    void work(int thread);

    std::mutex mutex_;
    std::condition_variable wake_;      // workers wait for parts
    std::condition_variable finished_;  // callers wait for their last parts
    Slot slots_[max_calls];
    // Parts not yet handed out, over all slots: written under mutex_, read without it by spinning workers.
    std::atomic<int> open_parts_{0};
    int sleeping_ = 0;  // workers waiting on wake_, under mutex_
    bool stop_ = false;
    const std::chrono::microseconds spin_;
    std::vector<std::thread> workers_;
};
