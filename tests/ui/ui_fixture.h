#pragma once
// Shared set-up of the widget tests and benchmarks: a real Model on the
// HackRF profile, and a short replay run that leaves the Model with the
// glowmap size a finished run leaves behind.

#include "app/config.h"
#include "core/types.h"
#include "engine/model.h"
#include "tests/support/test_recording.h"

#include <QColor>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QSize>
#include <QString>

namespace ui_fixture {

// The HackRF settings as built in: 2410 MHz, 20 MHz, -100 ... -10 dB.
inline void reset_hackrf_settings(const QString& base_dir)
{
    config().base_dir = base_dir;
    config().load_wisdom = false;
    config().hackrf.center_freq = 2410e6;
    config().hackrf.sample_rate = 20e6;
    config().hackrf.db_min = -100;
    config().hackrf.db_max = -10;
    config().draw_spectrum = true;
    config().draw_hold_max = true;
    config().draw_glowmap = true;
    config().draw_stats = true;
}

// Starts and stops a replay of a two-block recording so that model.size() is
// `size`, then selects the HackRF again. Returns false if the run failed.
inline bool run_once(Model& model, QSize size, const QString& dir)
{
    const QString path = dir + QStringLiteral("/run.iqs");
    if (!test_recording::write(path, test_recording::hackrf_header(),
                               {{1700000000000000ull, 2410000000ull}, {1700000000013107ull, 2410000000ull}}))
        return false;
    model.set_filename(path);
    model.set_source(DataSource::File, DataTransp::File, true);
    try {
        model.start(size);
    } catch (const std::exception&) {
        return false;
    }
    // Let the replay thread begin before asking it to stop again.
    QElapsedTimer timer;
    timer.start();
    while (model.block_pool().allocated() == 0 && timer.elapsed() < 10000)
        QThread::msleep(1);
    model.stop();
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    return model.size() == size;
}

inline QRgb rgb(QRgb pixel) { return pixel & 0xffffffu; }
inline QRgb rgb(const QColor& color) { return color.rgb() & 0xffffffu; }

}
