#pragma once

#include "sources/scan_task.h"

class PlutoConfig;

class ScanPlutoTask : public ScanTask
{
public:
    ScanPlutoTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, PlutoConfig* settings);

    void run(Consumer consumer) override;

private:
    PlutoConfig* settings;
};
