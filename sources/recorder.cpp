#include "sources/recorder.h"

#include "core/exception.h"
#include "sources/file_writes.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>

namespace {

// How many "-n" suffixes a clash may try before giving up.
constexpr int max_suffix = 9999;

// "dir/name.iqs" -> "dir/name-n.iqs"; n = 0 leaves the path as it is.
QString with_suffix(const QString& path, int n)
{
    if (n == 0)
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral("-%1").arg(n);
    if (dot > slash + 1)
        return path.left(dot) + suffix + path.mid(dot);
    return path + suffix;
}

}  // namespace

Recorder::Recorder() = default;
Recorder::~Recorder()
{
    // A recorder dropped while active still leaves a finalised file.
    std::lock_guard lock(mutex);
    if (active_)
        finalise();
}

QString Recorder::start(const QString& path, const FileHeader& new_header, RecordFormat format, const QString& hw)
{
    std::lock_guard lock(mutex);
    if (active_) {
        qDebug() << "already recording";
        return filename_;
    }
    qDebug() << "start recording";
    failed_ = false;
    discarded_ = false;
    error_.clear();
    file.reset();
    iqs_ = writes_iqs(format);
    const bool with_sigmf = writes_sigmf(format);
    sigmf.reset(with_sigmf ? new SigmfWriter : nullptr);

    // Opened exclusively (O_EXCL), so an existing recording is never truncated, even
    // when another one appears between the check and the open. Unbuffered: each block
    // goes to the kernel in two writes either way (it is larger than Qt's buffer), and a
    // failed write then leaves nothing behind in a user-space buffer. The .iqs file and
    // the SigMF pair take the same name, so a clash with any of them moves all on.
    auto f = std::make_unique<QFile>();
    QString used;
    for (int n = 0;; ++n) {
        const QString candidate = with_suffix(path, n);
        const QString base = candidate.endsWith(QLatin1String(".iqs")) ? candidate.chopped(4) : candidate;
        const bool clash = (iqs_ && occupied(candidate)) ||
                           (with_sigmf && (occupied(SigmfWriter::meta_path(base)) || occupied(SigmfWriter::data_path(base))));
        if (clash) {
            if (n < max_suffix)
                continue;
            throw Exception(QStringLiteral("Cannot create a new file for %1").arg(path));
        }
        if (iqs_) {
            f->setFileName(candidate);
            if (!f->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                if (!occupied(candidate) || n >= max_suffix)  // a real failure, not a race with another file
                    throw Exception(f->errorString());
                continue;
            }
        }
        if (with_sigmf) {
            bool opened = false;
            try {
                opened = sigmf->open(base, new_header, hw);
            } catch (...) {
                if (iqs_)
                    f->remove();
                throw;
            }
            if (!opened) {  // lost a race for the pair's name
                if (iqs_)
                    f->remove();
                if (n >= max_suffix)
                    throw Exception(QStringLiteral("Cannot create a new file for %1").arg(path));
                continue;
            }
        }
        used = iqs_ ? candidate : SigmfWriter::meta_path(base);
        break;
    }
    if (used != path)
        qDebug() << "filename:" << used;

    header = new_header;
    header.set_block_count(0);
    header.set_duration_ms(0);
    if (iqs_ && !write_all(*f, header.data(), FileHeader::size)) {
        const QString text = error_of(*f);
        f->remove();  // ours, just created, and useless without its header
        if (sigmf_open())
            sigmf->remove();
        throw Exception(text);
    }

    if (iqs_)
        file = std::move(f);
    filename_ = used;
    bytes_ = iqs_ ? FileHeader::size : 0;
    active_ = true;
    return used;
}

bool Recorder::append(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data,
                      std::size_t size)
{
    std::lock_guard lock(mutex);
    if (!active_) {
        qDebug() << "not recording";
        return true;
    }
    if (size != header.block_size()) {
        // Readers step through the file by the header's block size; a block of any other
        // size would make every later block unreadable.
        qWarning() << "record block size" << size << "differs from" << header.block_size() << ", dropped";
        return true;
    }
    unsigned char block_header[FileHeader::block_header_size];
    FileHeader::write_le<std::uint64_t>(block_header, timestamp_us);
    FileHeader::write_le<std::uint64_t>(block_header + 8, center_freq);
    if (file && (!write_all(*file, block_header, sizeof block_header) || !write_all(*file, data, size))) {
        fail(error_of(*file));
        return false;
    }
    if (sigmf_open() && !sigmf->write(timestamp_us, center_freq, data, size)) {
        fail(sigmf->error_text());
        return false;
    }
    // Counted only once the whole block is in every file. The file starts with its first
    // block (with pre-roll, from before the press), so its start and length come from the
    // blocks' own timestamps.
    if (header.block_count() == 0) {
        first_us_ = timestamp_us;
        header.set_recorded_at(std::int64_t(timestamp_us / 1000));
    }
    header.set_block_count(header.block_count() + 1);
    const std::uint64_t ms = timestamp_us > first_us_ ? (timestamp_us - first_us_) / 1000 : 0;
    header.set_duration_ms(std::uint32_t(std::min<std::uint64_t>(ms, UINT32_MAX)));
    if (file)
        bytes_ += sizeof block_header + size;
    if (sigmf_open())
        sigmf->commit();
    return true;
}

void Recorder::fail(const QString& text)
{
    qCritical() << "record write failed:" << text;
    failed_ = true;
    error_ = text;
    if (header.block_count() == 0) {
        // A header alone is no recording (typically the disk was full from the start).
        discarded_ = !file || file->remove();
        if (sigmf_open())
            sigmf->remove();
        if (discarded_) {
            qDebug() << "empty recording removed:" << filename_;
            bytes_ = 0;
        } else {
            qCritical() << "cannot remove empty recording:" << file->errorString();
        }
        file.reset();
        active_ = false;
        return;
    }
    // Cut off the partly written block, so the file holds exactly the blocks its header
    // counts; shrinking needs no space even on a full disk.
    if (file && !file->resize(static_cast<qint64>(bytes_)))
        qCritical() << "cannot truncate recording:" << file->errorString();
    finalise();
}

bool Recorder::finalise()
{
    bool ok = true;
    if (file) {
        ok = file->seek(0) && write_all(*file, header.data(), FileHeader::size);
        if (!ok)
            qCritical() << "cannot finalise recording header:" << error_of(*file);
        file->close();
        file.reset();
    }
    if (sigmf_open())
        ok = sigmf->finish() && ok;
    active_ = false;
    return ok;
}

float Recorder::stop()
{
    std::lock_guard lock(mutex);
    if (active_) {
        qDebug() << "stop recording";
        finalise();
    } else {
        qDebug() << "not recording";
    }
    return static_cast<float>(header.duration_ms()) * 0.001f;
}

Recorder::Progress Recorder::progress()
{
    std::lock_guard lock(mutex);
    // bytes_ is the file's size: every write lands at its end, and a failed one is cut off.
    return {bytes_ + (sigmf ? sigmf->bytes() : 0), static_cast<float>(header.duration_ms()) * 0.001f};
}

bool Recorder::active()
{
    std::lock_guard lock(mutex);
    return active_;
}

QString Recorder::filename()
{
    std::lock_guard lock(mutex);
    return filename_;
}

bool Recorder::failed()
{
    std::lock_guard lock(mutex);
    return failed_;
}

bool Recorder::discarded()
{
    std::lock_guard lock(mutex);
    return discarded_;
}

QString Recorder::error_text()
{
    std::lock_guard lock(mutex);
    return error_;
}
