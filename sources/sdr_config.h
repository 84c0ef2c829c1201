#pragma once
// Per-receiver settings, one object per device kind, stored in the INI groups
// "hackrf", "pluto", "rtlsdr" and "soapy". Source, spectrum and heat tasks read the
// numeric fields while running, so those are Relaxed atomics; the GUI thread
// is the only writer.

#include "core/device_profile.h"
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
    // The limits the settings and the tuning keep to: the kind's own, or the chosen device's.
    virtual const DeviceProfile& profile() const { return *DeviceProfile::for_source(source); }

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

// What enumerating and opening a SoapySDR device told of it (monitor/soapy_catalog):
// plain values, copied from the catalog's thread to the GUI thread.
struct SoapyDeviceInfo
{
    QString args;   // "driver=x,serial=y": the selector, and what Device::make is given
    QString label;  // what the chooser shows
    QString error;  // why it could not be opened for its ranges; the defaults stand in
    double freq_min = 0, freq_max = 0;  // Hz; both 0 when unknown
    QList<double> rates;  // highest first; empty when unknown
    struct GainRange
    {
        QString name;
        double min = 0, max = 0, step = 0;
        bool operator==(const GainRange&) const = default;
    };
    QList<GainRange> gains;  // in the device's order

    bool operator==(const SoapyDeviceInfo&) const = default;
};

// Receivers through SoapySDR, group "soapy". The gains are stored by the device's own
// names in one key, "LNA=20,VGA=10"; a name the open device does not have is left alone.
class SoapyConfig : public SDRConfig
{
public:
    explicit SoapyConfig(Config* owner);
    void load(QSettings* settings) override;
    void save(QSettings* settings) const override;
    Gains gains() const override { return gains_; }
    bool set_gain(const Gain& gain) override;
    const DeviceProfile& profile() const override { return profile_; }

    // GUI thread: the devices last listed, and the one chosen. select_device takes
    // the profile and the rates of the device with those args (the defaults when it
    // is not listed or could not be opened) and returns true when the rates changed.
    // While the device runs (`running`) only its frequency range is taken.
    void set_devices(const QList<SoapyDeviceInfo>& devices) { devices_ = devices; }
    const QList<SoapyDeviceInfo>& devices() const { return devices_; }
    const SoapyDeviceInfo* device(const QString& args) const;
    bool select_device(const QString& args, bool running = false);

    // "LNA=20,VGA=10" and back; text that does not parse is skipped.
    static QString gains_text(const Gains& gains);
    static Gains gains_from(const QString& text);
    // The rates to offer from a continuous range: the usual rates inside it, highest first.
    static QList<double> rates_in(double min, double max);

    QStringList remotes;  // SoapyRemote servers, "host[:port]"

private:
    Gains gains_;
    QList<SoapyDeviceInfo> devices_;
    DeviceProfile profile_;
};

// The built-in lists the settings start from.
namespace defaults {
extern const QStringList hackrf_sample_rates;
extern const QStringList pluto_sample_rates;
extern const QStringList pluto_ips;
extern const QStringList rtlsdr_sample_rates;
extern const QStringList rtlsdr_servers;
extern const QStringList soapy_sample_rates;
}
