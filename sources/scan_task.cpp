/*
 * Carries the state shared between the GUI thread, which asks for changes, and the source thread,
 * which applies them between its reads. A request stores its value and raises a flag under
 * `mutex`; the source thread later takes both under the same mutex and talks to the device with it
 * released. Filled buffers go through deliver() to the consumer set by install(), which must come
 * first. wait_to_reconnect() and stream_up() share one backoff: the first advances it after a
 * loss, the second resets it once blocks flow again.
 */
#include "sources/scan_task.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <utility>

ScanTask::ScanTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band)
    : selector(selector), pool(pool), center_(band.center), span_(band.span)
{
}

void ScanTask::update_rates()
{
    std::lock_guard lock(stats_mutex);
    blocks_rate = blocks_.update();
    samples_rate = samples_.update();
    drops_rate_ = drops_.update();
}

float ScanTask::drops_rate()
{
    std::lock_guard lock(stats_mutex);
    return drops_rate_;
}

std::pair<float, float> ScanTask::rates()
{
    std::lock_guard lock(stats_mutex);
    return {blocks_rate, samples_rate};
}

void ScanTask::retune_to(double center)
{
    {
        std::lock_guard lock(mutex);
        center_.store(center);
        retune.store(true);
    }
    // Wakes a source waiting on `cond`. In wait_to_reconnect() the wake-up only rechecks the stop,
    // so a retune does not shorten that wait.
    cond.notify_all();
}

void ScanTask::request_gains(const Gains& gains)
{
    {
        std::lock_guard lock(mutex);
        requested_gains_ = gains;
        regain.store(true);
    }
    cond.notify_all();
}

GainReport ScanTask::gain_report()
{
    std::lock_guard lock(mutex);
    GainReport report = gain_report_;
    // Refusals are handed out once, but the choices stay and come back with each report.
    gain_report_.refusals.clear();
    return report;
}

std::optional<double> ScanTask::take_retune()
{
    // The common case, no retune pending, costs no lock. Several retunes before this call collapse
    // into one, with the latest centre.
    if (!retune.load())
        return std::nullopt;
    std::lock_guard lock(mutex);
    retune.store(false);
    return center_.load();
}

void ScanTask::take_gains()
{
    std::lock_guard lock(mutex);
    gains_in_effect_ = requested_gains_;
    regain.store(false);
}

QVariant ScanTask::gain_in_effect(const QString& key) const
{
    for (const Gain& g : gains_in_effect_)
        if (g.key == key)
            return g.value;
    // An invalid QVariant for an unknown key, which callers read as false or 0.
    return {};
}

void ScanTask::apply_gains()
{
    Gains wanted;
    {
        // Only the copy is made under the mutex; the device writes below may be slow. The flag is
        // cleared together with the copy, so a later request raises it again.
        std::lock_guard lock(mutex);
        wanted = requested_gains_;
        regain.store(false);
    }
    bool rewrite = false;
    for (const Gain& gain : wanted) {
        auto held = std::find_if(gains_in_effect_.begin(), gains_in_effect_.end(),
                                 [&](const Gain& g) { return g.key == gain.key; });
        // Takes the mark left by the previous gain and clears it. If rewrite_next() returned true
        // for a switch to manual gain, the entry after it is written even when its value is
        // unchanged.
        const bool again = std::exchange(rewrite, false);
        if (held != gains_in_effect_.end() && held->value == gain.value && !again)
            continue;
        const QString error = write_gain(gain);
        if (error.isEmpty()) {
            qDebug().noquote() << "gain:" << QStringLiteral("%1=%2").arg(gain.key, gain.value.toString());
            if (held != gains_in_effect_.end())
                held->value = gain.value;
            else
                gains_in_effect_.append(gain);
            rewrite = rewrite_next(gain);
            continue;
        }
        // The gain in effect is left alone, so the refused value still differs and is tried again
        // on the next request. The value is invalid if the gain was never in effect.
        const QVariant in_effect = held != gains_in_effect_.end() ? held->value : QVariant();
        qWarning().noquote() << "gain refused:" << QStringLiteral("%1=%2").arg(gain.key, gain.value.toString())
                             << "(" + error + ")" << "keeping" << in_effect.toString();
        std::lock_guard lock(mutex);
        gain_report_.refusals.append({gain, in_effect, error});
    }
}

void ScanTask::report_choices(const GainChoices& choices)
{
    std::lock_guard lock(mutex);
    gain_report_.choices = choices;
}

bool ScanTask::wait_to_reconnect(const char* who, const QString& peer, const QString& reason)
{
    const std::chrono::seconds delay = backoff_.next();
    qWarning().noquote() << QStringLiteral("%1: connection to").arg(QLatin1String(who)) << peer << "lost:" << reason
                         << "- retry" << backoff_.attempts() << "in" << delay.count() << "s";
    if (report_)
        report_(Reconnect{backoff_.attempts(), delay, reason});
    // An installed wait replaces the timed one entirely, and its result is returned as is.
    if (wait_)
        return wait_(delay);
    std::unique_lock lock(mutex);
    // The predicate's value is returned: true as soon as a stop is seen, false when the delay has
    // run out.
    return cond.wait_for(lock, delay, [this] { return stopping(); });
}

void ScanTask::stream_up(const char* who)
{
    // Stays set for the rest of the run, through later losses.
    streamed_ = true;
    if (backoff_.attempts() == 0)
        return;
    qDebug().noquote() << QStringLiteral("%1: reconnected after").arg(QLatin1String(who)) << backoff_.attempts()
                       << "retries";
    backoff_.reset();
    if (report_)
        report_(Reconnect{});
}

void ScanTask::mark_thread()
{
    thread.store(QThread::currentThread());
}

void ScanTask::install(Consumer c)
{
    consumer = std::move(c);
}

unsigned long ScanTask::now_us()
{
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void ScanTask::deliver(const unsigned char* bytes, std::size_t bytes_size, const Band& band, unsigned long time_us)
{
    Vector<unsigned char> buffer = pool->acquire();
    // Input longer than the buffer is cut, shorter input is padded with zeros: 100000 bytes in a
    // 262144-byte buffer leave 162144 zero bytes.
    const std::size_t n = std::min<std::size_t>(bytes_size, std::size_t(buffer.size()));
    std::memcpy(buffer.data(), bytes, n);
    if (n < std::size_t(buffer.size()))
        std::memset(buffer.data() + n, 0, std::size_t(buffer.size()) - n);
    deliver(std::move(buffer), band, time_us);
}

void ScanTask::deliver(Vector<unsigned char>&& buffer, const Band& band, unsigned long time_us)
{
    // Checked before the call, so delivering ahead of install() throws here.
    if (!consumer)
        throw std::bad_function_call();
    consumer(band, time_us, std::move(buffer));
    // A buffer the consumer did not take goes back to the pool here.
    buffer.reset();
}
