/*
 * Presents a SigMF pair as a recording of fixed-size blocks. The constructor parses the metadata
 * first, because the sample size and captures found there are needed to measure the data file and
 * build the header. Then read_block hands out one block after another, taking time and frequency
 * from the captures and turning float samples into 16-bit ones. The members next_block_ and
 * clipped_ describe the current pass: rewind() resets both, and pass_done() reports the clipping
 * and clears its count. A file that cannot be used ends in a RecordException from the constructor.
 */
#include "sources/sigmf_file.h"

#include "core/exception.h"
#include "core/types.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "SigMF _le samples are read as they lie in memory");

namespace {
// Larger metadata is no recording's but a mistake; reading it whole would only use up memory.
constexpr qint64 max_meta_size = 64 << 20;
// Sample indices beyond this lose precision as JSON numbers (doubles).
constexpr double max_index = 9007199254740992.0;  // 2^53
// No receiver tunes near 1 THz.
constexpr double max_frequency = 1e12;

// The reason for the status bar, the same in English for the log.
[[noreturn]] void refuse(const QString& path, const QString& russian, const QString& english)
{
    // Being noreturn, it lets the checks below go on without an else: code after a failed check is
    // not reached.
    qWarning().noquote() << "SigMF file refused:" << path << "-" << english;
    throw RecordException(QStringLiteral("Неверный файл SigMF: ") + russian);
}

// One row per supported datatype. file_sample_size counts the bytes of a whole I/Q pair in the
// file, so ci8 has 2 and cf32_le has 8.
struct Format
{
    const char* name;
    int file_sample_size;
    bool float_samples;
    DataSource device;  // whose sample format the blocks take
};

// cf32_le names the Pluto because its floats are handed out as 16-bit pairs, the layout of
// ci16_le. A new row also needs a look at the fill value in read_block and at the list of types in
// the refusal text.
constexpr Format formats[] = {
    {"ci8", 2, false, DataSource::HackRF},
    {"cu8", 2, false, DataSource::RtlSdr},
    {"ci16_le", 4, false, DataSource::Pluto},
    {"cf32_le", 8, true, DataSource::Pluto},
};

// Accepts whole numbers from 0 up to but not including 2^53. 1024.5 fails because its floor is
// 1024, and a number written as a JSON string fails the type test.
bool is_index(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return d >= 0 && d < max_index && std::floor(d) == d;
}
}

// Either half of the pair may be given: -meta and -data are both five characters, so x.sigmf-data
// becomes x.sigmf and then x.sigmf-meta. Other paths come back unchanged.
QString SigmfFile::meta_path(const QString& path)
{
    return is_sigmf(path) ? path.chopped(5) + QStringLiteral("-meta") : path;
}

QString SigmfFile::data_path(const QString& path)
{
    return is_sigmf(path) ? path.chopped(5) + QStringLiteral("-data") : path;
}

SigmfFile::SigmfFile(const QString& path)
{
    const QString meta_name = meta_path(path);
    QFile meta(meta_name);
    if (!meta.exists())
        refuse(meta_name, QStringLiteral("нет файла метаданных %1").arg(meta_name.toHtmlEscaped()), QStringLiteral("no metadata file"));
    if (!meta.open(QIODevice::ReadOnly))
        refuse(meta_name, QStringLiteral("не открывается файл метаданных: ") + meta.errorString(), meta.errorString());
    // Tested before readAll, which would already have taken the memory.
    if (meta.size() > max_meta_size)
        refuse(meta_name, QStringLiteral("файл метаданных больше 64 Мбайт"), QStringLiteral("metadata over 64 MiB"));
    const QByteArray json = meta.readAll();
    meta.close();
    parse(json, meta_name);

    const QString data_name = data_path(path);
    data_.setFileName(data_name);
    if (!data_.exists())
        refuse(meta_name, QStringLiteral("нет файла данных %1").arg(data_name.toHtmlEscaped()), QStringLiteral("no data file"));
    if (!data_.open(QIODevice::ReadOnly))
        refuse(meta_name, QStringLiteral("не открывается файл данных: ") + data_.errorString(), data_.errorString());

    const qint64 bytes = data_.size();
    // Whole samples only: 10 bytes of ci16_le make 2 samples, and the odd 2 bytes are reported and
    // left out.
    sample_count_ = std::uint64_t(bytes) / std::uint64_t(file_sample_size_);
    if (std::uint64_t(bytes) % std::uint64_t(file_sample_size_) != 0)
        qWarning().noquote() << "SigMF data ends within a sample, the last" << std::uint64_t(bytes) % file_sample_size_
                             << "bytes are left out:" << data_name;
    // Every capture must begin within the data, or the metadata describes samples that are not there.
    const std::uint64_t last_start = captures_.back().sample_start;
    if (last_start > 0 && last_start >= sample_count_)
        refuse(meta_name,
               QStringLiteral("файл данных короче, чем указано в метаданных: %1 отсчётов, захват с отсчёта %2")
                   .arg(sample_count_)
                   .arg(last_start),
               QStringLiteral("data holds %1 samples, a capture starts at sample %2").arg(sample_count_).arg(last_start));

    // The size of a sample in a block, not in the file: cf32_le shrinks from 8 bytes to 4. Samples
    // per block are counted by this size, file offsets by file_sample_size_.
    const int block_sample_size = float_samples_ ? 4 : file_sample_size_;
    samples_per_block_ = block_size / std::uint32_t(block_sample_size);
    // Rounds up so that a partly filled last block counts. With 1000 samples per block, 2500
    // samples would give 3499 / 1000 = 3 blocks.
    block_count_ = (sample_count_ + samples_per_block_ - 1) / samples_per_block_;
    if (float_samples_)
        floats_.resize(2 * samples_per_block_);

    // The header describes the start of the recording, so it takes the first capture's frequency
    // and time. Without a time there, the data file's modification time stands in.
    const Capture& first = captures_.front();
    const std::int64_t recorded_at =
        first.datetime_us ? *first.datetime_us / 1000 : QFileInfo(data_name).lastModified().toMSecsSinceEpoch();
    // The band edges lie half the rate to either side: 100 MHz at 2.4 MHz gives 98.8 and 101.2
    // MHz.
    const auto low = std::int64_t(std::llround(double(first.frequency) - rate_ / 2));
    const auto high = std::int64_t(std::llround(double(first.frequency) + rate_ / 2));
    // The result needs no end check, as parse() has refused datatypes outside the table.
    const Format* format = std::find_if(std::begin(formats), std::end(formats),
                                        [this](const Format& f) { return datatype_ == QLatin1String(f.name); });
    header_ = FileHeader::make(std::uint32_t(std::llround(rate_)), std::uint64_t(low), std::uint64_t(high),
                               block_sample_size == 2 ? 1 : 2, std::uint8_t(format->device), block_size, recorded_at);
    // The header's field has 32 bits, so a larger count is capped there; reading goes by the
    // 64-bit block_count_.
    header_.set_block_count(std::uint32_t(std::min<std::uint64_t>(block_count_, UINT32_MAX)));
    // 4800000 samples at 2.4 MHz give 2000 ms. The cap is applied while the value is still a
    // double, since rounding and narrowing a larger one would not give a usable number.
    header_.set_duration_ms(std::uint32_t(std::llround(std::min(double(sample_count_) * 1000.0 / rate_, double(UINT32_MAX)))));
}

// Checks from the outside in and fills datatype_, the sample size, rate_ and captures_ on the way.
// It appends to captures_, so it expects that list to be empty, as it is in the constructor.
void SigmfFile::parse(const QByteArray& json, const QString& name)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        refuse(name, QStringLiteral("ошибка JSON (позиция %1)").arg(error.offset),
               QStringLiteral("JSON error at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (!doc.isObject())
        refuse(name, QStringLiteral("верхний уровень JSON не объект"), QStringLiteral("top level is no object"));
    const QJsonObject root = doc.object();

    const QJsonValue global_value = root.value(QLatin1String("global"));
    if (!global_value.isObject())
        refuse(name, QStringLiteral("нет раздела global"), QStringLiteral("no global object"));
    const QJsonObject global = global_value.toObject();

    const QJsonValue version = global.value(QLatin1String("core:version"));
    if (!version.isString())
        refuse(name, QStringLiteral("нет поля core:version"), QStringLiteral("no core:version"));
    if (!version.toString().startsWith(QLatin1String("1.")))
        refuse(name, QStringLiteral("версия %1 не поддерживается").arg(version.toString().toHtmlEscaped()),
               QStringLiteral("unsupported version %1").arg(version.toString()));

    const QJsonValue datatype = global.value(QLatin1String("core:datatype"));
    if (!datatype.isString())
        refuse(name, QStringLiteral("нет поля core:datatype"), QStringLiteral("no core:datatype"));
    datatype_ = datatype.toString();
    const Format* format = std::find_if(std::begin(formats), std::end(formats),
                                        [this](const Format& f) { return datatype_ == QLatin1String(f.name); });
    if (format == std::end(formats))
        refuse(name,
               QStringLiteral("тип данных %1 не поддерживается (поддерживаются ci8, cu8, ci16_le, cf32_le)")
                   .arg(datatype_.toHtmlEscaped()),
               QStringLiteral("unsupported datatype %1").arg(datatype_));
    file_sample_size_ = format->file_sample_size;
    float_samples_ = format->float_samples;

    const QJsonValue channels = global.value(QLatin1String("core:num_channels"));
    // A missing field means one channel. A value that is no number becomes -1 through the default
    // and is refused with the rest.
    if (!channels.isUndefined() && channels.toDouble(-1) != 1)
        refuse(name, QStringLiteral("поддерживается только 1 канал"), QStringLiteral("only 1 channel supported"));

    const QJsonValue rate = global.value(QLatin1String("core:sample_rate"));
    if (!rate.isDouble())
        refuse(name, QStringLiteral("нет поля core:sample_rate"), QStringLiteral("no core:sample_rate"));
    // The fraction is kept for the time arithmetic; only the header's copy is rounded. A rate
    // below 0.5 Hz would round to 0 there and is refused.
    rate_ = rate.toDouble();
    // The header keeps the rate in 32 bits of hertz.
    if (!(rate_ > 0) || rate_ > double(UINT32_MAX) || std::llround(rate_) == 0)
        refuse(name, QStringLiteral("неверная частота дискретизации %1").arg(rate_),
               QStringLiteral("bad sample rate %1").arg(rate_));

    const QJsonValue captures = root.value(QLatin1String("captures"));
    if (!captures.isArray())
        refuse(name, QStringLiteral("нет раздела captures"), QStringLiteral("no captures array"));
    const QJsonArray list = captures.toArray();
    if (list.isEmpty())
        refuse(name, QStringLiteral("раздел captures пуст"), QStringLiteral("captures array is empty"));
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry that is no object becomes an empty one and is refused below for its missing
        // core:sample_start.
        const QJsonObject c = list.at(i).toObject();
        const QString n = QString::number(i + 1);
        Capture capture;
        const QJsonValue start = c.value(QLatin1String("core:sample_start"));
        if (!is_index(start))
            refuse(name, QStringLiteral("захват %1: нет или неверно поле core:sample_start").arg(n),
                   QStringLiteral("capture %1: missing or bad core:sample_start").arg(n));
        capture.sample_start = std::uint64_t(start.toDouble());
        // The binary search in capture_at and the end check in the constructor rely on this order.
        // Equal starts are allowed, and the later entry then applies.
        if (!captures_.empty() && capture.sample_start < captures_.back().sample_start)
            refuse(name, QStringLiteral("захваты не упорядочены по core:sample_start"),
                   QStringLiteral("captures not ordered by core:sample_start"));

        const QJsonValue frequency = c.value(QLatin1String("core:frequency"));
        // The first capture has nothing to inherit, so it must state its frequency.
        if (frequency.isUndefined() && !captures_.empty()) {
            capture.frequency = captures_.back().frequency;  // a capture may change the time only
        } else {
            const double hz = frequency.toDouble(-1);
            if (!frequency.isDouble() || !(hz >= 0) || hz > max_frequency)
                refuse(name, QStringLiteral("захват %1: нет или неверно поле core:frequency").arg(n),
                       QStringLiteral("capture %1: missing or bad core:frequency").arg(n));
            capture.frequency = std::uint64_t(std::llround(hz));
        }

        const QJsonValue datetime = c.value(QLatin1String("core:datetime"));
        if (!datetime.isUndefined()) {
            const QDateTime at = QDateTime::fromString(datetime.toString(), Qt::ISODateWithMs);
            if (!datetime.isString() || !at.isValid())
                refuse(name, QStringLiteral("захват %1: неверное поле core:datetime").arg(n),
                       QStringLiteral("capture %1: bad core:datetime").arg(n));
            // Parsed to the millisecond and kept in microseconds, the unit of block timestamps. A
            // capture without the field leaves the optional empty, which timestamp_at passes over.
            capture.datetime_us = at.toMSecsSinceEpoch() * 1000;
        }
        captures_.push_back(capture);
    }

    // Only the type is checked; the entries themselves are not read here.
    const QJsonValue annotations = root.value(QLatin1String("annotations"));
    if (!annotations.isUndefined() && !annotations.isArray())
        refuse(name, QStringLiteral("раздел annotations не массив"), QStringLiteral("annotations is no array"));
}

// Finds the first capture that starts after the sample and steps back one. With captures at 0 and
// 1000, sample 999 belongs to the first and 1000 to the second. A sample before the first capture
// takes the first one's values.
const SigmfFile::Capture& SigmfFile::capture_at(std::uint64_t sample) const
{
    const auto after = std::upper_bound(captures_.begin(), captures_.end(), sample,
                                        [](std::uint64_t s, const Capture& c) { return s < c.sample_start; });
    return after == captures_.begin() ? captures_.front() : *(after - 1);
}

// Searches backwards by itself instead of using capture_at, because the capture in force may have
// changed the frequency without stating a time. At 1 MHz, sample 3000 under a capture dated T at
// sample 1000 gets T + 2000 microseconds.
std::uint64_t SigmfFile::timestamp_at(std::uint64_t sample) const
{
    // The latest capture so far that says when it began; without one, time runs from the start.
    for (auto c = captures_.rbegin(); c != captures_.rend(); ++c) {
        // The start is compared first; it also keeps the unsigned difference below from wrapping.
        if (c->sample_start <= sample && c->datetime_us)
            return std::uint64_t(*c->datetime_us + std::llround(double(sample - c->sample_start) * 1e6 / rate_));
    }
    return std::uint64_t(std::llround(double(sample) * 1e6 / rate_));
}

// No seek is needed, since read_block positions the file itself for each block.
bool SigmfFile::rewind(QString& error)
{
    if (!data_.isOpen()) {
        error = QStringLiteral("data file not open");
        return false;
    }
    next_block_ = 0;
    clipped_ = 0;
    return true;
}

// Returns the block at next_block_ and advances only on success, so a call after a failed read
// tries the same block again. On failure, what and error together hold the message.
bool SigmfFile::read_block(BlockHeader& block, unsigned char* buffer, std::size_t buffer_size, QString& error,
                           QString& what)
{
    what = QStringLiteral("Cannot read block data:");
    if (next_block_ >= block_count_) {
        error = QStringLiteral("unexpected end of file");
        return false;
    }
    const std::uint64_t first = next_block_ * samples_per_block_;
    // Less than a full block at the end of the data only.
    const std::uint64_t samples = std::min(samples_per_block_, sample_count_ - first);
    // One time and one frequency serve the whole block, taken at its first sample. A capture that
    // begins inside the block shows from the next block on.
    block = BlockHeader{timestamp_at(first), capture_at(first).frequency};

    const std::size_t out_size = float_samples_ ? 4 : std::size_t(file_sample_size_);
    // A smaller buffer gets the beginning of the block; the rest is passed over, because the next
    // block's position comes from its number and not from where this read ended.
    const std::size_t wanted = std::min(std::size_t(samples) * out_size, buffer_size);
    const std::size_t wanted_samples = wanted / out_size;
    const qint64 bytes = qint64(wanted_samples) * file_sample_size_;
    // Floats need twice the room of the finished samples, so they go through floats_; the other
    // types are read straight into the caller's buffer.
    char* target = float_samples_ ? reinterpret_cast<char*>(floats_.data()) : reinterpret_cast<char*>(buffer);
    if (!data_.seek(qint64(first) * file_sample_size_) || data_.read(target, bytes) != bytes) {
        // A short read without a device error means the file ended earlier than its size at
        // opening promised.
        error = data_.error() == QFileDevice::NoError ? QStringLiteral("unexpected end of file") : data_.errorString();
        return false;
    }
    if (float_samples_) {
        auto* out = reinterpret_cast<std::int16_t*>(buffer);
        for (std::size_t i = 0; i < wanted_samples; ++i) {
            bool clipped = false;
            for (std::size_t k = 2 * i; k < 2 * i + 2; ++k) {
                const float v = floats_[k];
                // Symmetric, so -1.0 and 1.0 keep their size; NaN counts as clipped and lands on 0.
                if (!(std::fabs(v) <= 1.0f))
                    clipped = true;
                // 1.0 becomes 32767 and -1.0 becomes -32767; 2.0 is held at 32767 and counted. NaN
                // is replaced before the conversion, as clamp would let it through to lrint.
                const float scaled = std::isnan(v) ? 0.0f : std::clamp(v * 32767.0f, -32767.0f, 32767.0f);
                const auto s = std::int16_t(std::lrint(scaled));
                // Copied as bytes, because the caller's buffer is an array of unsigned char and
                // not of 16-bit objects.
                std::memcpy(out + k, &s, sizeof s);
            }
            clipped_ += clipped ? 1 : 0;
        }
    }
    // The last block of the data is filled out with silence.
    const std::size_t fill = std::min(buffer_size, std::size_t(block_size));
    // Silence is the middle of the scale: 0x80 for unsigned cu8, 0 for the signed types.
    if (wanted < fill)
        std::memset(buffer + wanted, datatype_ == QLatin1String("cu8") ? 0x80 : 0, fill - wanted);
    ++next_block_;
    return true;
}

// Called at the end of a pass, before rewind(), which would clear the count unreported. The total
// stays available in clipped_last_pass_ while the next pass counts from 0.
void SigmfFile::pass_done()
{
    clipped_last_pass_ = clipped_;
    if (clipped_ > 0)
        qWarning().noquote() << "SigMF cf32 samples clipped to full scale in one pass:" << clipped_ << "of"
                             << sample_count_;
    clipped_ = 0;
}
