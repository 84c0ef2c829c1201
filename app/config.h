#pragma once
// The program's one settings object. Created with built-in defaults before
// main runs, loaded once at start-up, saved once when the application quits.
// Only the GUI thread writes; fields that worker threads read while running
// are Relaxed atomics.

#include "core/relaxed.h"
#include "core/types.h"
#include "sources/sdr_config.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <chrono>

class QSettings;

class Config : public QObject
{
    Q_OBJECT

public:
    Config();

    // Where glintwave.ini lives (see Places). The FFT wisdom goes to cache_dir and relative
    // recording names are taken from data_dir; either one empty means base_dir.
    QString base_dir;
    QString cache_dir;
    QString data_dir;
    QString record_dir;
    QString initial_dir;
    QString filename;
    HackRFConfig hackrf{this};
    PlutoConfig pluto{this};
    RtlSdrConfig rtlsdr{this};
    SoapyConfig soapy{this};
    bool auto_start = false;
    // Seconds of device blocks kept before R is pressed and written first; 0 is off. Read when a run starts.
    double pre_roll = 1.0;
    // "iqs", "sigmf" or "both"; anything else records .iqs (with a warning at record start).
    QString record_format = QStringLiteral("iqs");
    std::chrono::milliseconds tune_interval{150};
    std::chrono::milliseconds stat_interval{1000};
    DataSource source = DataSource::HackRF;
    DataTransp transp = DataTransp::Usb;
    QString theme = QStringLiteral("dark");
    int width = 2048;
    int height = 300;
    float draw_fps = 30.0f;
    bool draw_spectrum = false;
    bool draw_hold_max = true;
    bool draw_glowmap = true;
    bool draw_stats = true;
    Relaxed<float> hold_max_fade = 1.0f;
    QRect geometry{100, 100, 1000, 500};
    bool maximized = false;
    // The waterfall pane: shown, its height in pixels (0: a third of the display),
    // rows per second and rows kept (memory: rows × glowmap width × 4 bytes).
    bool waterfall = true;
    int waterfall_height = 0;
    float waterfall_rate = 30.0f;
    int waterfall_rows = 1024;
    Relaxed<int> fft_size = 2048;
    bool load_wisdom = true;
    Relaxed<unsigned> fftw_mode = 0;
    Relaxed<std::chrono::milliseconds> average = std::chrono::milliseconds(10);
    // Threads each of the spectrum and glowmap stages spreads a block over; 1 is one
    // thread per stage. Read when a run starts.
    static constexpr int max_spectrum_threads = 64;
    int spectrum_threads = default_spectrum_threads();
    QString cmap = QStringLiteral("turbo");

    QString settings_path() const { return base_dir + QStringLiteral("/glintwave.ini"); }
    // Empty where no place was chosen (a Config the program did not set up): the
    // wisdom then stays in memory, never a file at the root.
    QString wisdom_path() const;
    // The recording to replay: `filename`, a relative one taken from data_dir. The
    // setting itself keeps what was stored.
    QString file_path() const;

    void load(const QString& path);
    void save();

    // The cores this process may use, less two for the source and the display; 1 to 8.
    static int default_spectrum_threads();

    // Durations are kept in milliseconds and stored as seconds with three decimals.
    static QString duration_text(std::chrono::milliseconds ms);
    static std::chrono::milliseconds duration_from(const QVariant& value);

signals:
    void changed();

private:
    void load_groups(QSettings& settings);
    void save_groups(QSettings& settings);
};

// The one instance, reachable from every thread.
Config& config();
