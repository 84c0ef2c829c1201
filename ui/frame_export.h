#pragma once
// Writing what the display shows to files: the composed frame as PNG and the
// spectrum as CSV. Both are written through QSaveFile, so a failed write leaves
// any earlier file of that name as it was and no half-written one.
//
// The CSV has one header line, "frequency_hz,average_db,hold_max_db", then one
// row per bin in the display's order (lowest frequency first; the DC bin at
// the band's centre). Bin k of n lies at center − span/2 + k·span/n, where the
// display draws it; for the even FFT lengths in use that is the bin's centre
// frequency. Frequencies have three decimals (bins are fractions of a Hz
// apart), levels four. A trace that is off or missing leaves its field empty
// (the column stays, so every row has three fields); a level of −inf (a bin of
// zero power) is written "-inf".
//
// Pure functions apart from the file they write; GUI thread in the program.

#include "core/types.h"

#include <QString>

#include <span>

class QDateTime;
class QImage;
class QTextStream;

namespace frame_export {

// "glintwave-20270102-153000-2410.000MHz" followed by `suffix` (".png", ".csv").
QString default_name(const QDateTime& when, double center_hz, const QString& suffix);

// The frequency the display puts bin `k` of `n` at.
double bin_frequency(const Band& band, std::size_t k, std::size_t n);

// The header line and one row per bin of `average`; `hold_max` is used when it has as many.
void write_spectrum(QTextStream& out, const Band& band, std::span<const float> average,
                    std::span<const float> hold_max);

// Each returns the error text, or an empty string once the file is in place.
QString save_png(const QImage& image, const QString& path);
QString save_spectrum(const QString& path, const Band& band, std::span<const float> average,
                      std::span<const float> hold_max);

}  // namespace frame_export
