#pragma once
// Common base of every sample source (HackRF, Pluto, RTL-SDR, file replay).
// run() executes once on the source thread; it opens the device, then hands
// each 262144-byte block to the consumer the Model installed.
// Threads: the GUI thread retunes (band.center + retune, under `mutex`),
// changes gains (the requested gains + regain, under `mutex`, like a retune)
// and requests the stop; the source thread (or libhackrf's transfer thread)
// delivers blocks; counters and flags are atomics, rates live under stats_mutex.
// The gains in effect belong to the source thread; what it learns about them
// (refusals, the device's choices) waits under `mutex` for gain_report().

#include "core/buffer_pool.h"
#include "core/types.h"
#include "engine/rate_counter.h"
#include "engine/task.h"
#include "sources/gain_values.h"
#include "sources/reconnect_backoff.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class ScanTask : public Task
{
public:
    using Consumer = std::function<void(const Band&, const unsigned long&, Vector<unsigned char>&&)>;

    ScanTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band);

    void update_rates() override;
    virtual void run(Consumer consumer) = 0;

    // Retune request from the Model (GUI thread): new centre, flag, wake the source.
    void retune_to(double center);

    // Gain change from the GUI thread: the gains the settings hold now, flag, wake
    // the source; it writes what differs from the gains in effect before its next block.
    void request_gains(const Gains& gains);
    // GUI thread: the refusals since the last call (then forgotten) and the device's choices.
    GainReport gain_report();

    // (blocks_rate, samples_rate) under the stats mutex.
    std::pair<float, float> rates();

    Band current_band() const { return Band{center_.load(), span_}; }
    double center() const { return center_.load(); }
    double span() const { return span_; }

    std::int64_t blocks() const { return blocks_.count(); }
    std::int64_t samples() const { return samples_.count(); }
    // Blocks the device itself lost (an overflow it reported), and their rate under the stats mutex.
    std::int64_t drops() const { return drops_.count(); }
    float drops_rate();

    // Network receivers (Pluto, rtl_tcp) whose stream broke are connected again
    // with growing waits until the stop. One step: `attempt` (1 first) is made
    // after `delay` because of `reason`; attempt 0 says the stream is back.
    struct Reconnect
    {
        int attempt = 0;
        std::chrono::seconds delay{0};
        QString reason;
    };
    using ReconnectReport = std::function<void(const Reconnect&)>;
    // Waits `delay` unless the stop comes first; true when stopped.
    using Wait = std::function<bool(std::chrono::milliseconds delay)>;
    // Both set before run(); the report is made on the source thread; a test's
    // wait need not take the time it is given.
    void set_reconnect_report(ReconnectReport report) { report_ = std::move(report); }
    void set_wait(Wait wait) { wait_ = std::move(wait); }

protected:
    // Records the current thread in the task.
    void mark_thread();
    void install(Consumer consumer);
    void count(std::int64_t samples) { samples_.add(samples); blocks_.add(); }
    void count_drop() { drops_.add(); }
    // Copies `bytes` into a pooled buffer, labels it and calls the consumer.
    void deliver(const unsigned char* bytes, std::size_t bytes_size, const Band& band, unsigned long time_us);
    // Hands an already filled pooled buffer to the consumer; returns it to the pool if not taken.
    void deliver(Vector<unsigned char>&& buffer, const Band& band, unsigned long time_us);
    static unsigned long now_us();

    // Source thread: the centre a retune asked for, taken under `mutex`; none while no retune
    // is pending. The device is then tuned outside the mutex, so a slow device never holds up
    // the GUI's next retune.
    std::optional<double> take_retune();
    // Source thread. take_gains: the request becomes the gains in effect (at open,
    // before the device is programmed with them). apply_gains: writes each
    // requested value that differs from the one in effect through write_gain; a
    // refused one stays as it was and is logged and reported once.
    void take_gains();
    void apply_gains();
    QVariant gain_in_effect(const QString& key) const;
    void report_choices(const GainChoices& choices);
    // Writes one gain to the open device: an empty text when it was taken, else the device's error.
    virtual QString write_gain(const Gain&) { return {}; }
    // The gain after `written` in programming order is written again even if unchanged
    // (a switch to manual gain: the device should get the gain the control shows).
    virtual bool rewrite_next(const Gain&) const { return false; }

    // Source thread, network receivers. After the loss of `peer` (logged as
    // `who`): counts the attempt, reports it and waits; true when stopped meanwhile.
    bool wait_to_reconnect(const char* who, const QString& peer, const QString& reason);
    // A block arrived: after a loss, logs and reports that the stream is back.
    void stream_up(const char* who);
    // A block arrived once in this run: a later failure is a loss, not a wrong address.
    bool streamed() const { return streamed_; }

    QString selector;
    BufferPool<unsigned char>* pool;
    Consumer consumer;
    float blocks_rate = 0;
    float samples_rate = 0;
    std::atomic<double> center_;  // band.center; written under `mutex` by a retune
    double span_;                 // band.span: the sample rate
    std::atomic_bool retune{false};
    std::atomic_bool regain{false};
    Gains requested_gains_;   // under `mutex`
    Gains gains_in_effect_;   // source thread
    GainReport gain_report_;  // under `mutex`
    RateCounter blocks_;
    RateCounter samples_;
    RateCounter drops_;
    float drops_rate_ = 0;

private:
    ReconnectReport report_;
    Wait wait_;
    ReconnectBackoff backoff_;
    bool streamed_ = false;
};
