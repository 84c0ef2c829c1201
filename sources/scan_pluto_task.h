#pragma once
// Pluto (AD9361) source through libiio, over USB ("usb:") or the network
// ("ip:host[:port]"), with libad9361 for the baseband rate. One 65536-sample
// buffer is refilled in place. Threads: run() and the consumer on the "pluto"
// thread; the GUI thread requests the stop, retunes (band centre + flag
// under the task mutex) and changes gains (attribute writes), all honoured
// between two refills. The gain modes and range are read at every open.
// A network Pluto whose stream broke is connected again with growing waits
// (ScanTask::wait_to_reconnect) until the stop; the retry reports are made
// on the "pluto" thread.

#include "sources/scan_task.h"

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

    const DeviceProfile* profile;
    PlutoConfig* settings;
    QString usb_serial_;
    iio_channel* rx_chan_ = nullptr;  // the receive channel of the open context; run() only
    std::vector<char> uri_;  // libiio writes into the URI it is given: a private, writable copy
};
