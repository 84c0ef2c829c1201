#pragma once
// HackRF source through libhackrf's asynchronous receive.
// Threads: run() on the "hackrf" thread programs the device and waits; the
// receive callback (and so the consumer) runs on libhackrf's transfer thread;
// the GUI thread calls stop() (under the task mutex), retunes (a restart of
// the stream) and changes gains (written by the "hackrf" thread between two
// transfers, the stream going on). `device` is written by run and read by
// stop() only under the task mutex.

#include "sources/scan_task.h"

#include <atomic>
#include <exception>

class HackRFConfig;
struct DeviceProfile;
struct hackrf_device;

class ScanHackrfTask : public ScanTask
{
public:
    ScanHackrfTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, HackRFConfig* settings);

    // Also ends streaming at once, from the calling thread.
    bool stop() override;
    void run(Consumer consumer) override;

    // The baseband filter programmed for a sample rate.
    static std::uint32_t filter_bandwidth(double sample_rate);

protected:
    QString write_gain(const Gain& gain) override;

private:
    static int receive(void* transfer);
    int program_gain(const QString& key, const QVariant& value);
    void stream();
    void release(bool inited);

    const DeviceProfile* profile;
    HackRFConfig* settings;
    hackrf_device* device = nullptr;
    std::atomic<double> tuned_{0};          // centre the device was last programmed with
    std::atomic_bool callback_failed_{false};
    std::exception_ptr callback_error_;     // written before callback_failed_ is set
};
