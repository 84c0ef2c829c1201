/*
 * Keeps a sample file and its JSON description in step in two stages: write() puts a block on disk
 * and notes it as pending, commit() moves the pending byte and capture counts into the committed
 * ones. The metadata and finish() go by the committed counts, so a block whose write failed is
 * neither described nor kept. open() has to come first, since it resets the counters and creates
 * both files; finish() or remove() ends the recording.
 */
#include "sources/sigmf_writer.h"

#include "core/exception.h"
#include "core/types.h"
#include "sources/file_writes.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

SigmfWriter::SigmfWriter() = default;
SigmfWriter::~SigmfWriter() = default;

QString SigmfWriter::datatype_of(const FileHeader& header)
{
    if (header.data_type() == 2)
        return QStringLiteral("ci16_le");
    // Type 1 alone says nothing about the sign, so the source decides it: RTL-SDR bytes are
    // unsigned, other sources count as signed.
    if (header.data_type() == 1)
        return DataSource(header.source()) == DataSource::RtlSdr ? QStringLiteral("cu8") : QStringLiteral("ci8");
    return {};
}

bool SigmfWriter::open(const QString& base, const FileHeader& header, const QString& hw)
{
    const QString meta = meta_path(base);
    const QString data = data_path(base);
    // An early look that leaves the writer's fields untouched when the name is taken. The NewOnly
    // opens below still decide, because a file can appear between this check and the open.
    if (occupied(meta) || occupied(data))
        return false;
    datatype_ = datatype_of(header);
    if (datatype_.isEmpty())
        throw Exception(QStringLiteral("SigMF: unknown sample type %1").arg(header.data_type()));
    sample_bytes_ = header.bytes_per_sample();
    sample_rate_ = header.sample_rate();
    hw_ = hw;
    base_ = base;
    captures_ = {};
    committed_captures_ = 0;
    written_bytes_ = committed_bytes_ = 0;
    error_.clear();

    // The metadata file is claimed exclusively first; the data file is claimed the same way.
    QFile meta_file(meta);
    if (!meta_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // NewOnly fails for an existing file as well as for, say, a missing directory. Looking
        // again separates the two: a taken name returns false, the rest throws.
        if (occupied(meta))
            return false;
        throw Exception(meta_file.errorString());
    }
    meta_file.close();
    auto f = std::make_unique<QFile>(data);
    if (!f->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        // This call created the metadata file, so it goes on both ways out; left behind, it would
        // make the name look taken.
        QFile::remove(meta);
        if (occupied(data))
            return false;
        throw Exception(f->errorString());
    }
    data_ = std::move(f);
    if (!write_meta()) {
        const QString text = error_;
        remove();
        throw Exception(text);
    }
    return true;
}

bool SigmfWriter::write(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data,
                        std::size_t size)
{
    // Equal counts mean no capture is waiting for commit(), so at most one is pending. The
    // isEmpty() test gives the first block a capture whatever its centre, as last_center_ is set
    // by the first commit() and not by open().
    if (captures_.size() == committed_captures_ && (captures_.isEmpty() || center_freq != last_center_)) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(timestamp_us / 1000), Qt::UTC);
        // The block starts where the committed bytes end: with 2-byte samples and 4096 bytes
        // committed, the capture starts at sample 2048.
        captures_.append(QJsonObject{
            {QStringLiteral("core:sample_start"), qint64(committed_bytes_ / std::uint64_t(sample_bytes_))},
            {QStringLiteral("core:frequency"), double(center_freq)},
            {QStringLiteral("core:datetime"), at.toString(Qt::ISODateWithMs)},
        });
    }
    if (!write_all(*data_, data, size)) {
        error_ = error_of(*data_);
        return false;
    }
    written_bytes_ = committed_bytes_ + size;
    return true;
}

void SigmfWriter::commit()
{
    const bool first = committed_bytes_ == 0;
    committed_bytes_ = written_bytes_;
    committed_captures_ = captures_.size();
    // last() needs a non-empty list, so a write() must come before. A double holds whole numbers
    // exactly up to 2^53, so the centre read back compares equal to the one passed in.
    last_center_ = std::uint64_t(captures_.last().toObject().value(QStringLiteral("core:frequency")).toDouble());
    if (first)
        write_meta();  // a killed program then still leaves the first capture described
}

QString SigmfWriter::error_text() const
{
    return error_;
}

bool SigmfWriter::write_meta()
{
    QJsonArray captures;
    // Stops at the committed count, which leaves out a capture whose block never got in.
    for (qsizetype i = 0; i < committed_captures_; ++i)
        captures.append(captures_.at(i));
    QJsonObject global{
        {QStringLiteral("core:datatype"), datatype_},
        {QStringLiteral("core:sample_rate"), double(sample_rate_)},
        {QStringLiteral("core:version"), QStringLiteral("1.0.0")},
        {QStringLiteral("core:recorder"), QStringLiteral("glintwave 0.9.5")},
        {QStringLiteral("core:num_channels"), 1},
    };
    if (!hw_.isEmpty())
        global.insert(QStringLiteral("core:hw"), hw_);
    const QJsonObject root{
        {QStringLiteral("global"), global},
        {QStringLiteral("captures"), captures},
        {QStringLiteral("annotations"), QJsonArray{}},
    };
    QSaveFile file(meta_path(base_));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit()) {
        error_ = file.errorString();
        qCritical() << "cannot write SigMF metadata:" << error_;
        return false;
    }
    return true;
}

bool SigmfWriter::finish()
{
    if (!data_)
        return true;
    bool ok = true;
    // A failed write may have left part of a block behind; shrinking needs no space.
    if (data_->size() != qint64(committed_bytes_) && !data_->resize(qint64(committed_bytes_))) {
        qCritical() << "cannot truncate SigMF data:" << data_->errorString();
        ok = false;
    }
    data_->close();
    data_.reset();
    // write_meta() stands on the left of && so that the metadata is written even when the
    // truncation failed.
    return write_meta() && ok;
}

void SigmfWriter::remove()
{
    if (data_) {
        data_->remove();
        data_.reset();
    } else {
        QFile::remove(data_path(base_));  // finished, but its metadata could not be written
    }
    QFile::remove(meta_path(base_));
}
