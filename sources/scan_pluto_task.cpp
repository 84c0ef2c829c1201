#include "sources/scan_pluto_task.h"

#include "core/exception.h"
#include "sources/sdr_config.h"

ScanPlutoTask::ScanPlutoTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, PlutoConfig* settings)
    : ScanTask(selector, pool, band), settings(settings)
{
}

void ScanPlutoTask::run(Consumer)
{
    mark_thread();
    throw Exception(QStringLiteral("PlutoConfig receiver support is not built yet"));
}
