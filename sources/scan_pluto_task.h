#pragma once
// Pluto (AD9361) source through libiio, over USB ("usb:") or the network
// ("ip:host[:port]"), with libad9361 for the baseband rate. One 65536-sample
// buffer is refilled in place. Threads: run() and the consumer on the "pluto"
// thread; the GUI thread requests the stop, retunes (band centre + flag
// under the task mutex) and changes gains (attribute writes), all honoured
// between two refills. The gain modes and range are read at every open.
// A network Pluto whose stream broke is connected again with growing waits
// (ReconnectBackoff) until the stop; the retry reports are made on the
// "pluto" thread.

#include "sources/reconnect_backoff.h"
#include "sources/scan_task.h"

#include <chrono>
#include <functional>
#include <vector>

class PlutoConfig;
struct iio_channel;
struct DeviceProfile;

class ScanPlutoTask : public ScanTask
{
public:
    // `selector` is the libiio context URI. With `usb_serial` (the udev serial
    // of the selected USB Pluto) the URI is looked up by that serial when the
    // run starts, so that one of several attached Plutos can be opened.
    ScanPlutoTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, PlutoConfig* settings,
                  const QString& usb_serial = {});

    void run(Consumer consumer) override;

    // One step of a reconnection: `attempt` (1 first) is made after `delay`
    // because of `reason`; attempt 0 says the stream is back.
    struct Reconnect
    {
        int attempt = 0;
        std::chrono::seconds delay{0};
        QString reason;
    };
    using ReconnectReport = std::function<void(const Reconnect&)>;
    // Waits `delay` unless the stop comes first; true when stopped.
    using Wait = std::function<bool(std::chrono::milliseconds delay)>;
    // Both set before run(); a test's wait need not take the time it is given.
    void set_reconnect_report(ReconnectReport report) { report_ = std::move(report); }
    void set_wait(Wait wait) { wait_ = std::move(wait); }

    // libiio sends without MSG_NOSIGNAL: once a network Pluto has gone, the
    // next send would kill the process with SIGPIPE instead of failing.
    // Ignores SIGPIPE process-wide; idempotent and thread-safe.
    static void ignore_sigpipe();

protected:
    QString write_gain(const Gain& gain) override;
    bool rewrite_next(const Gain& written) const override;

private:
    void set_uri(const QString& uri);
    // Opens the context and streams until the stop; throws when a step fails.
    void stream();
    void stream_up();
    bool wait_or_stop(std::chrono::milliseconds delay);

    const DeviceProfile* profile;
    PlutoConfig* settings;
    QString usb_serial_;
    iio_channel* rx_chan_ = nullptr;  // the receive channel of the open context; run() only
    std::vector<char> uri_;  // libiio writes into the URI it is given: a private, writable copy
    ReconnectReport report_;
    Wait wait_;
    ReconnectBackoff backoff_;
    bool streamed_ = false;  // a refill succeeded once in this run
};
