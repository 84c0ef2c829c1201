#pragma once
// Makes the source task of a receiver from its kind, transport and settings.
// GUI thread (Model::start); the task then runs on the thread named `name`.

#include "core/buffer_pool.h"
#include "core/types.h"

#include <QString>

#include <memory>

class ScanTask;
class SDRConfig;

struct DeviceTask
{
    std::unique_ptr<ScanTask> task;
    const char* name = nullptr;  // the source thread's name
};

// Throws for a kind or transport no receiver has, or settings of another kind.
DeviceTask make_device_task(DataSource source, DataTransp transp, const QString& selector,
                            BufferPool<unsigned char>* pool, const Band& band, SDRConfig* settings);
