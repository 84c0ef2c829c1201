#pragma once
// RTL-SDR source through librtlsdr's synchronous reads, straight into pooled
// buffers; short reads are gathered until a block is whole. Threads: run()
// and the consumer on the "rtlsdr" thread; the GUI thread requests the stop
// (honoured between two reads) and retunes (band centre + flag under the
// task mutex, honoured between two blocks).

#include "sources/scan_task.h"

class RtlSdrConfig;
struct DeviceProfile;
struct rtlsdr_dev;

class ScanRtlSdrTask : public ScanTask
{
public:
    ScanRtlSdrTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings);

    void run(Consumer consumer) override;

private:
    void close();

    const DeviceProfile* profile;
    RtlSdrConfig* settings;
    rtlsdr_dev* device = nullptr;
};
