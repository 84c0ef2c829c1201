/*
 * Picks the reader by the path's ending alone, so opening a recording and measuring its size go by
 * the same test.
 */
#include "sources/replay_file.h"

#include "sources/iqs_replay_file.h"
#include "sources/sigmf_file.h"

#include <QFileInfo>

bool ReplayFile::is_sigmf(const QString& path)
{
    return path.endsWith(QLatin1String(".sigmf-meta"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".sigmf-data"), Qt::CaseInsensitive);
}

QStringList ReplayFile::name_filters()
{
    return {QStringLiteral("IQ Samples (*.iqs)"), QStringLiteral("SigMF (*.sigmf-meta *.sigmf-data)"),
            QStringLiteral("All Files (*)")};
}

std::unique_ptr<ReplayFile> ReplayFile::open(const QString& path)
{
    if (is_sigmf(path))
        return std::make_unique<SigmfFile>(path);
    return std::make_unique<IqsReplayFile>(path);
}

qint64 ReplayFile::stored_size(const QString& path)
{
    // Either half of a SigMF pair leads to its data file; QFileInfo gives 0 when that file does
    // not exist.
    return QFileInfo(is_sigmf(path) ? SigmfFile::data_path(path) : path).size();
}
