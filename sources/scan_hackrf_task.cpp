#include "sources/scan_hackrf_task.h"

#include "core/exception.h"
#include "sources/sdr_config.h"

ScanHackrfTask::ScanHackrfTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, HackRFConfig* settings)
    : ScanTask(selector, pool, band), settings(settings)
{
}

void ScanHackrfTask::run(Consumer)
{
    mark_thread();
    throw Exception(QStringLiteral("HackRFConfig receiver support is not built yet"));
}
