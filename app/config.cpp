/*
 * Keeps the settings in memory and moves them to and from an INI file, one group per device or
 * program area. load() fills the fields through load_groups(), corrects the FFT size and then
 * emits changed(); save() writes through save_groups() to settings_path(), so base_dir must be set
 * by then. Where a key is missing, the field's present value is the fallback, so a partial file
 * overrides just what it names. Group and key names must stay the same in both group functions, or
 * a saved value is not found again.
 */
#include "app/config.h"

#include "core/setting_reader.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

Config::Config() = default;

Config& config()
{
    // Built by the first call. C++ runs this initialisation once even if several threads arrive
    // together.
    static Config instance;
    return instance;
}

QString Config::duration_text(std::chrono::milliseconds ms)
{
    // Fixed notation with three decimals keeps whole milliseconds: 150 ms is stored as "0.150".
    return QString::number(double(ms.count()) * 0.001, 'f', 3);
}

std::chrono::milliseconds Config::duration_from(const QVariant& value)
{
    // A stored 0.15 must read back as 150 ms, so round rather than truncate.
    const double ms = std::round(double(value.toFloat()) * 1000.0);
    // The range test must come before the cast, since converting a double that does not fit into
    // an int32 is undefined. Text that is not a number reads as 0 and so also gives 0 ms. The
    // largest accepted duration is 2147483647 ms, a little under 25 days.
    if (!std::isfinite(ms) || ms > double(std::numeric_limits<std::int32_t>::max()) ||
        ms < double(std::numeric_limits<std::int32_t>::min()))
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<std::int32_t>(ms));
}

int Config::default_spectrum_threads()
{
    // The affinity mask, not the machine's count: `taskset` and containers limit it.
    int cores = int(std::thread::hardware_concurrency());
    // If the call fails, for instance because the kernel's mask is larger than cpu_set_t, the
    // hardware_concurrency() figure stays.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        cores = CPU_COUNT(&set);
    // 4 usable cores give 2 threads and 16 give 8. One core, or a hardware count of 0 for unknown,
    // would go below 1 and is raised to it.
    return std::clamp(cores - 2, 1, 8);
}

QString Config::wisdom_path() const
{
    const QString& dir = cache_dir.isEmpty() ? base_dir : cache_dir;
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/fftw_wisdom.txt");
}

QString Config::file_path() const
{
    // A relative name belongs beside record/, wherever the program was started from.
    if (filename.isEmpty() || QDir::isAbsolutePath(filename))
        return filename;
    // With data_dir "/home/u/gw", "record/a.iqs" becomes /home/u/gw/record/a.iqs.
    return QDir::cleanPath(QDir(data_dir.isEmpty() ? base_dir : data_dir).absoluteFilePath(filename));
}

namespace {
// Gives the fallback in seconds, the unit of the file, so that a missing key takes the same way
// through duration_from() as a stored one: 150 ms becomes 0.15f and rounds back to 150 ms.
QVariant seconds_default(std::chrono::milliseconds ms)
{
    return QVariant::fromValue(float(double(ms.count()) * 0.001));
}
}

void Config::load(const QString& path)
{
    qDebug() << "config load" << path;
    QSettings settings(path, QSettings::IniFormat);
    load_groups(settings);
    // Any size but 2048 is replaced before changed() is emitted, so its slots read the corrected
    // value. The next save() then writes 2048 over the rejected number.
    if (fft_size != 2048) {
        qWarning() << "fft_size mismatch, expected:" << 2048;
        fft_size = 2048;
    }
    emit changed();
}

void Config::save()
{
    const QString path = settings_path();
    qDebug() << "config save" << path;
    // The values reach the disk when this object is destroyed at the end of the function. Keys
    // already in the file that save_groups() does not set are kept.
    QSettings settings(path, QSettings::IniFormat);
    save_groups(settings);
}

void Config::load_groups(QSettings& s)
{
    const SettingReader r(s);
    // The casts give the braced list a single element type; four different pointer types would not
    // deduce one. Each device reads its keys relative to the group opened here, so beginGroup()
    // and endGroup() must stay paired around load().
    for (SDRConfig* device : {static_cast<SDRConfig*>(&hackrf), static_cast<SDRConfig*>(&pluto),
                              static_cast<SDRConfig*>(&rtlsdr), static_cast<SDRConfig*>(&soapy)}) {
        s.beginGroup(device->group());
        device->load(&s);
        s.endGroup();
    }

    s.beginGroup("app");
    auto_start = s.value("auto_start", auto_start).toBool();
    record_format = s.value("record_format", record_format).toString();
    // A period Qt refuses (not positive) would leave the run uncalibrated for good.
    if (const auto tune = duration_from(s.value("tune_interval", seconds_default(tune_interval))); tune.count() > 0)
        tune_interval = tune;
    else
        r.warn("tune_interval", QStringLiteral("above 0"), duration_text(tune_interval));
    stat_interval = duration_from(s.value("stat_interval", seconds_default(stat_interval)));
    source = DataSource(std::uint8_t(s.value("source", int(source)).toInt()));
    transp = DataTransp(std::uint8_t(s.value("transp", int(transp)).toInt()));
    initial_dir = s.value("initial_dir", initial_dir).toString();
    filename = s.value("filename", filename).toString();
    pre_roll = r.number("pre_roll", pre_roll, 0.0, 60.0);
    s.endGroup();

    s.beginGroup("view");
    theme = s.value("theme", theme).toString();
    draw_fps = s.value("draw_fps", QVariant::fromValue(draw_fps)).toFloat();
    draw_spectrum = s.value("draw_spectrum", draw_spectrum).toBool();
    draw_glowmap = s.value("draw_glowmap", draw_glowmap).toBool();
    draw_hold_max = s.value("draw_hold_max", draw_hold_max).toBool();
    draw_stats = s.value("draw_stats", draw_stats).toBool();
    // dB per second; not finite or negative would wreck or inflate the hold-max trace.
    hold_max_fade = r.number("hold_max_fade", hold_max_fade.load(), 0.0f, 1000.0f);
    geometry = s.value("geometry", geometry).toRect();
    maximized = s.value("maximized", maximized).toBool();
    waterfall = s.value("waterfall", waterfall).toBool();
    waterfall_height = int(r.number("waterfall_height", double(waterfall_height), 0.0, 16384.0));
    waterfall_rate = r.number("waterfall_rate", waterfall_rate, 1.0f, 1000.0f);
    // The upper limit bounds memory: at a glowmap width of 2048, 1024 rows take 8 MiB and 65536
    // rows take 512 MiB.
    waterfall_rows = int(r.number("waterfall_rows", double(waterfall_rows), 16.0, 65536.0));
    s.endGroup();

    s.beginGroup("spectrum");
    fft_size = s.value("fft_size", fft_size.load()).toInt();
    load_wisdom = s.value("load_wisdom", load_wisdom).toBool();
    fftw_mode = s.value("fftw_mode", fftw_mode.load()).toUInt();
    average = duration_from(s.value("average", seconds_default(average)));
    // A missing key keeps the count already held, while a present but unusable one falls back to
    // the computed default with a warning. The value is tested as a double so that fractions are
    // seen: "4" is taken, whereas "0", "2.5" and "65" are refused.
    if (const QVariant threads = s.value("threads"); threads.isValid()) {
        const std::optional<double> t = SettingReader::finite(threads);
        if (t && *t >= 1 && *t <= max_spectrum_threads && *t == std::floor(*t)) {
            spectrum_threads = int(*t);
        } else {
            spectrum_threads = default_spectrum_threads();
            r.warn("threads", QStringLiteral("whole numbers 1 to %1").arg(max_spectrum_threads),
                   QString::number(spectrum_threads));
        }
    }
    s.endGroup();

    s.beginGroup("glowmap");
    width = s.value("width", width).toInt();
    height = s.value("height", height).toInt();
    cmap = s.value("cmap", cmap).toString();
    s.endGroup();
}

void Config::save_groups(QSettings& s)
{
    for (const SDRConfig* device : {static_cast<const SDRConfig*>(&hackrf), static_cast<const SDRConfig*>(&pluto),
                                    static_cast<const SDRConfig*>(&rtlsdr), static_cast<const SDRConfig*>(&soapy)}) {
        s.beginGroup(device->group());
        device->save(&s);
        s.endGroup();
    }

    s.beginGroup("app");
    s.setValue("auto_start", auto_start);
    s.setValue("record_format", record_format);
    s.setValue("tune_interval", duration_text(tune_interval));
    s.setValue("stat_interval", duration_text(stat_interval));
    // Enumerators are stored by number, so renumbering DataSource or DataTransp would change the
    // meaning of existing files.
    s.setValue("source", int(source));
    s.setValue("transp", int(transp));
    s.setValue("initial_dir", initial_dir);
    // Written as held, not as file_path() resolves it, so a relative name stays relative and still
    // follows data_dir.
    s.setValue("filename", filename);
    s.setValue("pre_roll", pre_roll);
    s.endGroup();

    s.beginGroup("view");
    s.setValue("theme", theme);
    s.setValue("draw_fps", QVariant::fromValue(draw_fps));
    s.setValue("draw_spectrum", draw_spectrum);
    s.setValue("draw_glowmap", draw_glowmap);
    s.setValue("draw_hold_max", draw_hold_max);
    s.setValue("draw_stats", draw_stats);
    s.setValue("hold_max_fade", QVariant::fromValue(hold_max_fade.load()));
    s.setValue("geometry", geometry);
    s.setValue("maximized", maximized);
    s.setValue("waterfall", waterfall);
    s.setValue("waterfall_height", waterfall_height);
    s.setValue("waterfall_rate", QVariant::fromValue(waterfall_rate));
    s.setValue("waterfall_rows", waterfall_rows);
    s.endGroup();

    s.beginGroup("spectrum");
    s.setValue("fft_size", fft_size.load());
    s.setValue("load_wisdom", load_wisdom);
    s.setValue("fftw_mode", fftw_mode.load());
    s.setValue("average", duration_text(average));
    // The count in use is written even if it came from default_spectrum_threads(), so later starts
    // take it from the file instead of counting cores again.
    s.setValue("threads", spectrum_threads);
    s.endGroup();

    s.beginGroup("glowmap");
    s.setValue("width", width);
    s.setValue("height", height);
    s.setValue("cmap", cmap);
    s.endGroup();
}
