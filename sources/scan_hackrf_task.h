#pragma once

#include "sources/scan_task.h"

class HackRFConfig;

class ScanHackrfTask : public ScanTask
{
public:
    ScanHackrfTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, HackRFConfig* settings);

    void run(Consumer consumer) override;

private:
    HackRFConfig* settings;
};
