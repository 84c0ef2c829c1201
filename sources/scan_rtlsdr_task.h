#pragma once
// RTL-SDR source through librtlsdr's synchronous reads, straight into pooled
// buffers; short reads are gathered until a block is whole. Threads: run()
// and the consumer on the "rtlsdr" thread; the GUI thread requests the stop
// (honoured between two reads), retunes (band centre + flag under the task
// mutex, honoured between two blocks) and changes gains (written between two
// reads). The tuner's gain list is reported once the stick is open.

#include "sources/scan_task.h"

class RtlSdrConfig;
struct DeviceProfile;
struct rtlsdr_dev;

class ScanRtlSdrTask : public ScanTask
{
public:
    ScanRtlSdrTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings);

    void run(Consumer consumer) override;

protected:
    QString write_gain(const Gain& gain) override;
    bool rewrite_next(const Gain& written) const override;

private:
    void close();
    void report_tuner_gains();

    const DeviceProfile* profile;
    RtlSdrConfig* settings;
    rtlsdr_dev* device = nullptr;
};
