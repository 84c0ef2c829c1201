#include "sources/scan_rtlsdr_task.h"

#include "core/exception.h"
#include "sources/sdr_config.h"

ScanRtlSdrTask::ScanRtlSdrTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings)
    : ScanTask(selector, pool, band), settings(settings)
{
}

void ScanRtlSdrTask::run(Consumer)
{
    mark_thread();
    throw Exception(QStringLiteral("RtlSdrConfig receiver support is not built yet"));
}
