#pragma once

#include "sources/scan_task.h"

class RtlSdrConfig;

class ScanRtlSdrTask : public ScanTask
{
public:
    ScanRtlSdrTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings);

    void run(Consumer consumer) override;

private:
    RtlSdrConfig* settings;
};
