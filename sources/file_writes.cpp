/*
 * Tests whether a path is taken, writes a whole buffer and words a file error.
 */
#include "sources/file_writes.h"

#include <QFile>
#include <QFileInfo>

bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool write_all(QFile& file, const unsigned char* data, std::size_t size)
{
    auto* p = reinterpret_cast<const char*>(data);
    qint64 left = static_cast<qint64>(size);
    while (left > 0) {
        const qint64 n = file.write(p, left);
        // Zero counts as failure too, or a write that makes no progress would loop forever.
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

QString error_of(const QFileDevice& file)
{
    return file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("Write failed");
}
