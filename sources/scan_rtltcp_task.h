#pragma once
// RTL-SDR source through an rtl_tcp server ("host:port"): the server's
// unsigned 8-bit I/Q stream cut into the same blocks as the USB stick's.
// Threads: run(), the socket and the consumer on the "rtltcp" thread; the GUI
// thread requests the stop (honoured within one poll slice), retunes (band
// centre + flag under the task mutex, sent between two blocks) and changes
// gains (sent between two reads). The tuner's gain list comes from the tuner
// type in the greeting. A stream that broke is connected again with growing
// waits (ScanTask::wait_to_reconnect) until the stop; a first connection that
// fails ends the run: the address may be wrong.

#include "sources/rtl_tcp_protocol.h"
#include "sources/scan_task.h"
#include "sources/tcp_link.h"

#include <chrono>

class RtlSdrConfig;
struct DeviceProfile;

class ScanRtlTcpTask : public ScanTask
{
public:
    static constexpr quint16 default_port = 1234;
    static constexpr std::chrono::milliseconds connect_timeout{5000};
    // A server that sends nothing for this long is taken as gone.
    static constexpr std::chrono::milliseconds idle_timeout{10000};

    ScanRtlTcpTask(const QString& server, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings);

    void run(Consumer consumer) override;

protected:
    QString write_gain(const Gain& gain) override;
    bool rewrite_next(const Gain& written) const override;

private:
    // Connects, greets, programs the server and streams until the stop; throws
    // when a step fails, with the reason as plain text.
    void stream();
    void send(RtlTcp::Command code, std::uint32_t argument);

    const DeviceProfile* profile;
    TcpLink link_;
};
