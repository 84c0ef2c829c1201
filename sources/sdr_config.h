#pragma once
// Per-receiver settings, one object per device kind, stored in the INI groups
// "hackrf", "pluto" and "rtlsdr". Source, spectrum and heat tasks read the
// numeric fields while running, so those are Relaxed atomics; the GUI thread
// is the only writer.

#include "core/relaxed.h"
#include "core/types.h"
#include "sources/gain_values.h"

#include <QList>
#include <QString>
#include <QStringList>

class Config;
class QSettings;

class SDRConfig
{
public:
    SDRConfig(Config* owner, DataSource source, float db_min, float db_max, double center_freq,
              double sample_rate, const QStringList& sample_rates);
    SDRConfig(const SDRConfig&) = delete;
    SDRConfig& operator=(const SDRConfig&) = delete;
    virtual ~SDRConfig();

    virtual void load(QSettings* settings);
    virtual void save(QSettings* settings) const;

    // The gain settings by INI key, in programming order; set_gain writes one of
    // them (GUI thread) and returns false for a key this device does not have.
    virtual Gains gains() const { return {}; }
    virtual bool set_gain(const Gain&) { return false; }

    // Emits the owner's changed signal.
    void notify_changed() const;

    // The INI group of this device kind.
    QString group() const;

    // The rates to offer, highest first: the list's numbers, and the rate in use even
    // where the list does not name it (an edited INI).
    QList<double> offered_rates() const;

    // What loading accepts. The glowmap controls offer the same ranges; levels in dB,
    // rise and fade times in seconds.
    static constexpr float level_min = -300.0f, level_max = 100.0f;
    static constexpr float overlap_min = 0.01f, overlap_max = 5.0f;
    static constexpr float rise_min = 0.001f, rise_max = 0.1f;
    static constexpr float fade_min = 0.01f, fade_max = 1.0f;
    static constexpr float curve_min = 0.1f, curve_max = 1.0f;

    Config* owner;
    DataSource source;
    QString selector;
    Relaxed<float> db_min;
    Relaxed<float> db_max;
    Relaxed<double> center_freq;
    Relaxed<float> overlap = 1.0f;
    Relaxed<float> rise_time = 0.005f;
    Relaxed<float> fade_time = 0.3f;
    Relaxed<float> curve = 0.5f;
    Relaxed<double> sample_rate;
    const double reference_rate;  // the device's built-in rate; never loaded or saved
    QStringList sample_rates;
};

class HackRFConfig : public SDRConfig
{
public:
    explicit HackRFConfig(Config* owner);
    void load(QSettings* settings) override;
    void save(QSettings* settings) const override;
    Gains gains() const override;
    bool set_gain(const Gain& gain) override;

    Relaxed<bool> amp = true;
    Relaxed<int> lna_gain = 32;
    Relaxed<int> vga_gain = 0;
};

class PlutoConfig : public SDRConfig
{
public:
    explicit PlutoConfig(Config* owner);
    void load(QSettings* settings) override;
    void save(QSettings* settings) const override;
    Gains gains() const override;
    bool set_gain(const Gain& gain) override;

    QStringList ips;
    Relaxed<float> gain = 40.0f;
    QString gain_mode = QStringLiteral("manual");
};

class RtlSdrConfig : public SDRConfig
{
public:
    explicit RtlSdrConfig(Config* owner);
    void load(QSettings* settings) override;
    void save(QSettings* settings) const override;
    Gains gains() const override;
    bool set_gain(const Gain& gain) override;

    Relaxed<bool> agc = false;
    Relaxed<bool> gain_manual = true;
    Relaxed<int> gain = 420;
    QStringList servers;  // rtl_tcp servers, "host:port"
};

// The built-in lists the settings start from.
namespace defaults {
extern const QStringList hackrf_sample_rates;
extern const QStringList pluto_sample_rates;
extern const QStringList pluto_ips;
extern const QStringList rtlsdr_sample_rates;
extern const QStringList rtlsdr_servers;
}
