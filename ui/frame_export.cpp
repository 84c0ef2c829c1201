/*
 * Turns an image or a spectrum into a file and reports the outcome as text. Both savers open the
 * target, write, check the writer's result and commit last; an early return skips the commit, so
 * the target stays as it was. The CSV rows come from write_spectrum, which needs only a stream and
 * takes each frequency from bin_frequency.
 */
#include "ui/frame_export.h"

#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>

namespace frame_export {

namespace {

QString level_text(float level)
{
    if (std::isnan(level))
        return QStringLiteral("nan");
    if (std::isinf(level))
        return level < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // QString::number ignores the locale, so the decimal mark is a point and never collides with
    // the field comma.
    return QString::number(double(level), 'f', 4);
}

}  // namespace

QString default_name(const QDateTime& when, double center_hz, const QString& suffix)
{
    return QStringLiteral("glintwave-%1-%2MHz%3")
        .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(center_hz * 1e-6, 0, 'f', 3)
        .arg(suffix);
}

double bin_frequency(const Band& band, std::size_t k, std::size_t n)
{
    // With center 100, span 8 and n 4 the bins lie at 96, 98, 100 and 102.
    return n == 0 ? band.center : band.center - band.span / 2 + double(k) * band.span / double(n);
}

void write_spectrum(QTextStream& out, const Band& band, std::span<const float> average,
                    std::span<const float> hold_max)
{
    // A hold_max of another length is dropped whole, so hold_max[k] stays in range.
    const bool with_hold_max = hold_max.size() == average.size();
    out << "frequency_hz,average_db,hold_max_db\n";
    for (std::size_t k = 0; k < average.size(); ++k) {
        out << QString::number(bin_frequency(band, k, average.size()), 'f', 3) << ',' << level_text(average[k])
            << ',';
        if (with_hold_max)
            out << level_text(hold_max[k]);
        out << '\n';
    }
}

QString save_png(const QImage& image, const QString& path)
{
    if (image.isNull())
        return QStringLiteral("nothing drawn yet");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

QString save_spectrum(const QString& path, const Band& band, std::span<const float> average,
                      std::span<const float> hold_max)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    QTextStream out(&file);
    write_spectrum(out, band, average, hold_max);
    // The stream buffers: without this the status would miss a failure in the last rows.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return file.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

}  // namespace frame_export
