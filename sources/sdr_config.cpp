/*
 * Holds the settings of four receiver kinds and moves them between memory and QSettings. The base
 * class reads and checks the common fields, and the derived load and save call it first, then add
 * the gains and addresses of their own kind. Keys carry no group prefix, so the caller must have
 * entered the INI group before load or save. Loading takes the values held at that moment as the
 * fallback, so it belongs before anything else changes them. SoapyConfig also keeps a device list
 * and a profile, which select_device narrows to the chosen device.
 */
#include "sources/sdr_config.h"

#include "app/config.h"
#include "core/device_profile.h"
#include "core/setting_reader.h"

#include <QDebug>

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <functional>

namespace defaults {
// Highest first, as in the other rate lists: offered_rates inserts a missing rate by that order.
const QStringList hackrf_sample_rates{"20000000", "10000000", "5000000"};
const QStringList pluto_sample_rates{"50000000", "40000000", "20000000", "10000000", "5000000"};
// The Pluto's factory network address first, then a typical address on a home LAN.
const QStringList pluto_ips{"192.168.2.1", "192.168.1.10"};
const QStringList rtlsdr_sample_rates{"3200000", "2400000"};
const QStringList rtlsdr_servers{"127.0.0.1:1234"};
// Rates most receivers run; the chosen device's own list replaces them once known.
const QStringList soapy_sample_rates{"10000000", "2400000", "2048000", "1000000"};
}

namespace {
// The value held now is passed as the default, so a missing key leaves the setting as it was.
float read_float(QSettings* s, const char* key, float current)
{
    return s->value(QLatin1String(key), QVariant::fromValue(current)).toFloat();
}
// Three decimals are enough for the smallest limit used with it, rise_min = 0.001, and 0.005f is
// stored as 0.005 and not with the extra digits a widened float shows.
QString fixed3(float value)
{
    return QString::number(value, 'f', 3);
}
}

// In the initialisers the names mean the parameters, so reference_rate copies the argument and
// does not depend on the order of the members. It stays at the built-in rate when load or
// select_device later changes sample_rate.
SDRConfig::SDRConfig(Config* owner, DataSource source, float db_min, float db_max, double center_freq,
                     double sample_rate, const QStringList& sample_rates)
    : owner(owner), source(source), db_min(db_min), db_max(db_max), center_freq(center_freq),
      sample_rate(sample_rate), reference_rate(sample_rate), sample_rates(sample_rates)
{
}

SDRConfig::~SDRConfig() = default;

// The setters here, set_gain and select_device among them, do not call this, so whoever changes a
// setting calls it afterwards if listeners are to know. With a null owner nothing is emitted.
void SDRConfig::notify_changed() const
{
    if (owner)
        emit owner->changed();
}

// Builds the list anew from the texts at each call. With 20, 10 and 5 MHz listed and 8 MHz in use,
// the search stops at 5 MHz, the first lower rate, and the result is 20, 10, 8, 5. A rate below
// all the others goes to the end.
QList<double> SDRConfig::offered_rates() const
{
    QList<double> rates;
    for (const QString& text : sample_rates) {
        bool ok = false;
        const double rate = text.toDouble(&ok);
        // Text that is no number is dropped from the offer but stays in sample_rates.
        if (ok)
            rates.append(rate);
    }
    // Read once, so that the test, the search and the insertion work with the same value.
    const double in_use = sample_rate;
    if (std::isfinite(in_use) && in_use > 0 && !rates.contains(in_use))
        rates.insert(std::find_if(rates.cbegin(), rates.cend(), [in_use](double rate) { return rate < in_use; }), in_use);
    return rates;
}

QString SDRConfig::group() const
{
    switch (source) {
    case DataSource::HackRF: return QStringLiteral("hackrf");
    case DataSource::Pluto: return QStringLiteral("pluto");
    case DataSource::RtlSdr: return QStringLiteral("rtlsdr");
    case DataSource::Soapy: return QStringLiteral("soapy");
    // Other sources have no settings group and get a null string.
    default: return QString();
    }
}

void SDRConfig::load(QSettings* s)
{
    // Every number is checked here, whatever the controls would allow later: a rate,
    // centre or level out of reach freezes the display or exhausts memory downstream.
    // The values held now are the built-in defaults (settings load once, at start).
    const SettingReader r(*s);
    const DeviceProfile& profile = *DeviceProfile::for_source(source);  // not a device's: its ranges come later
    selector = s->value("selector", selector).toString();

    // Copied before reading, because db_min and db_max are overwritten before the pair can be
    // judged together.
    const float min_default = db_min, max_default = db_max;
    db_min = r.number("db_min", min_default, level_min, level_max);
    db_max = r.number("db_max", max_default, level_min, level_max);
    // Each level may pass its own range and the pair still be unusable: -20 and -50 both lie
    // within -300 to 100, but min is above max. Both then return to their defaults, since keeping
    // one could leave the pair inverted. Equal levels are refused too.
    if (!(db_min < db_max)) {
        qWarning().noquote() << "invalid setting"
                             << QStringLiteral("%1/db_min=%2 %1/db_max=%3")
                                    .arg(group(), SettingReader::text(db_min.load()), SettingReader::text(db_max.load()))
                             << "(db_min below db_max) using"
                             << SettingReader::text(min_default) + QStringLiteral(" and ") + SettingReader::text(max_default);
        db_min = min_default;
        db_max = max_default;
    }
    center_freq = r.number("center_freq", center_freq.load(), profile.freq_min, profile.freq_max);
    overlap = r.clamped("overlap", overlap, overlap_min, overlap_max);
    rise_time = r.clamped("rise_time", rise_time, rise_min, rise_max);
    fade_time = r.clamped("fade_time", fade_time, fade_min, fade_max);
    curve = r.clamped("curve", curve, curve_min, curve_max);
    sample_rate = r.number("sample_rate", sample_rate.load(), profile.rate_min, profile.rate_max);

    // Without the key the built-in list stays and nothing is logged.
    if (s->contains("sample_rates")) {
        // A list of one entry reads back from an INI as plain text; toStringList makes it a list
        // again.
        const QStringList stored = s->value("sample_rates").toStringList();
        QStringList usable;
        for (const QString& text : stored) {
            const std::optional<double> rate = SettingReader::finite(text);
            if (rate && profile.usable_rate(*rate))
                usable.append(text);
        }
        // The list held before is nonempty for the kinds defined here, so loading cannot leave the
        // user without a rate to choose.
        if (usable.isEmpty())
            usable = sample_rates;
        // True when even one entry was dropped, so a partly usable list is reported as well as a
        // useless one.
        if (usable != stored)
            r.warn("sample_rates", SettingReader::text(profile.rate_min) + QStringLiteral(" to ") +
                                       SettingReader::text(profile.rate_max),
                   usable.join(QStringLiteral(", ")));
        sample_rates = usable;
    }
}

// Writes the values as they are; the range checks happen in load, on the way back. The atomics are
// read one by one, not as one snapshot.
void SDRConfig::save(QSettings* s) const
{
    s->setValue("selector", selector);
    s->setValue("db_min", QVariant::fromValue(db_min.load()));
    s->setValue("db_max", QVariant::fromValue(db_max.load()));
    s->setValue("center_freq", center_freq.load());
    s->setValue("overlap", fixed3(overlap));
    s->setValue("rise_time", fixed3(rise_time));
    s->setValue("fade_time", fixed3(fade_time));
    s->setValue("curve", QVariant::fromValue(curve.load()));
    s->setValue("sample_rate", sample_rate.load());
    s->setValue("sample_rates", sample_rates);
}

HackRFConfig::HackRFConfig(Config* owner)
    : SDRConfig(owner, DataSource::HackRF, -100, -10, 2410000000.0, 20000000.0, defaults::hackrf_sample_rates)
{
}

// The base part comes first; the gains then fall back to the member defaults where a key is
// missing.
void HackRFConfig::load(QSettings* s)
{
    SDRConfig::load(s);
    amp = s->value("amp", amp.load()).toBool();
    lna_gain = s->value("lna_gain", lna_gain.load()).toInt();
    vga_gain = s->value("vga_gain", vga_gain.load()).toInt();
}

void HackRFConfig::save(QSettings* s) const
{
    SDRConfig::save(s);
    s->setValue("amp", amp.load());
    s->setValue("lna_gain", lna_gain.load());
    s->setValue("vga_gain", vga_gain.load());
}

Gains HackRFConfig::gains() const
{
    return {{QStringLiteral("amp"), amp.load()}, {QStringLiteral("lna_gain"), lna_gain.load()},
            {QStringLiteral("vga_gain"), vga_gain.load()}};
}

// Takes the same keys that gains() returns and save() writes, so a list from gains() can be
// replayed entry by entry. An unknown key changes nothing.
bool HackRFConfig::set_gain(const Gain& g)
{
    if (g.key == QLatin1String("amp"))
        amp = g.value.toBool();
    else if (g.key == QLatin1String("lna_gain"))
        lna_gain = g.value.toInt();
    else if (g.key == QLatin1String("vga_gain"))
        vga_gain = g.value.toInt();
    else
        return false;
    return true;
}

PlutoConfig::PlutoConfig(Config* owner)
    : SDRConfig(owner, DataSource::Pluto, -120, -30, 2410000000.0, 50000000.0, defaults::pluto_sample_rates),
      ips(defaults::pluto_ips)
{
}

void PlutoConfig::load(QSettings* s)
{
    SDRConfig::load(s);
    ips = s->value("ips", ips).toStringList();
    gain = read_float(s, "gain", gain);
    gain_mode = s->value("gain_mode", gain_mode).toString();
}

void PlutoConfig::save(QSettings* s) const
{
    SDRConfig::save(s);
    s->setValue("ips", ips);
    s->setValue("gain", QVariant::fromValue(gain.load()));
    s->setValue("gain_mode", gain_mode);
}

Gains PlutoConfig::gains() const
{
    // The mode first: the hardware gain is only written in manual mode.
    return {{QStringLiteral("gain_mode"), gain_mode}, {QStringLiteral("gain"), gain.load()}};
}

// The mode and the gain are stored independently: setting a gain does not switch the mode to
// manual.
bool PlutoConfig::set_gain(const Gain& g)
{
    if (g.key == QLatin1String("gain_mode"))
        gain_mode = g.value.toString();
    else if (g.key == QLatin1String("gain"))
        gain = g.value.toFloat();
    else
        return false;
    return true;
}

RtlSdrConfig::RtlSdrConfig(Config* owner)
    : SDRConfig(owner, DataSource::RtlSdr, -60, 20, 100000000.0, 3200000.0, defaults::rtlsdr_sample_rates),
      servers(defaults::rtlsdr_servers)
{
}

void RtlSdrConfig::load(QSettings* s)
{
    SDRConfig::load(s);
    agc = s->value("agc", agc.load()).toBool();
    gain_manual = s->value("gain_manual", gain_manual.load()).toBool();
    gain = s->value("gain", gain.load()).toInt();
    servers = s->value("servers", servers).toStringList();
}

void RtlSdrConfig::save(QSettings* s) const
{
    SDRConfig::save(s);
    s->setValue("agc", agc.load());
    s->setValue("gain_manual", gain_manual.load());
    s->setValue("gain", gain.load());
    s->setValue("servers", servers);
}

Gains RtlSdrConfig::gains() const
{
    return {{QStringLiteral("agc"), agc.load()}, {QStringLiteral("gain_manual"), gain_manual.load()},
            {QStringLiteral("gain"), gain.load()}};
}

// The three keys are independent here as well: writing gain leaves agc and gain_manual as they
// are.
bool RtlSdrConfig::set_gain(const Gain& g)
{
    if (g.key == QLatin1String("agc"))
        agc = g.value.toBool();
    else if (g.key == QLatin1String("gain_manual"))
        gain_manual = g.value.toBool();
    else if (g.key == QLatin1String("gain"))
        gain = g.value.toInt();
    else
        return false;
    return true;
}

// Levels in dBFS: every device is scaled to the same full scale.
SoapyConfig::SoapyConfig(Config* owner)
    : SDRConfig(owner, DataSource::Soapy, -120, 0, 100000000.0, 2048000.0, defaults::soapy_sample_rates),
      profile_(DeviceProfile::soapy)
{
}

namespace {
// An args or gains text typed into the INI without quotes reads as a list at its commas.
QString comma_text(const QVariant& value)
{
    // For example driver=x,serial=y arrives as the two entries driver=x and serial=y and is joined
    // back to the one text.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}
}

// The selector is read a second time because the base reads it with toString, which gives no text
// for a list of several entries. When the key is missing, both reads return the selector held
// before.
void SoapyConfig::load(QSettings* s)
{
    SDRConfig::load(s);
    selector = comma_text(s->value("selector", selector));
    remotes = s->value("remotes", remotes).toStringList();
    // The default goes through text as well, so stored and held gains pass the same parser.
    gains_ = gains_from(comma_text(s->value("gains", gains_text(gains_))));
}

void SoapyConfig::save(QSettings* s) const
{
    SDRConfig::save(s);
    s->setValue("remotes", remotes);
    s->setValue("gains", gains_text(gains_));
}

bool SoapyConfig::set_gain(const Gain& g)
{
    // A comma or an equals sign in a name would split the entry in the wrong place when gains_from
    // reads it back.
    if (g.key.isEmpty() || g.key.contains(QLatin1Char(',')) || g.key.contains(QLatin1Char('=')))
        return false;
    // An existing name is changed in place, which keeps the order and avoids a second entry; a new
    // name goes to the end.
    for (Gain& held : gains_) {
        if (held.key == g.key) {
            held.value = g.value.toDouble();
            return true;
        }
    }
    gains_.append({g.key, g.value.toDouble()});
    return true;
}

QString SoapyConfig::gains_text(const Gains& gains)
{
    QStringList items;
    for (const Gain& g : gains)
        items.append(g.key + QLatin1Char('=') + SettingReader::text(g.value.toDouble()));
    return items.join(QLatin1Char(','));
}

// Reads entry by entry, so one bad entry does not cost the others: "LNA=20,VGA=x" gives LNA at 20
// and a warning for VGA.
Gains SoapyConfig::gains_from(const QString& text)
{
    Gains gains;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Without an equals sign eq is -1 and left() returns the whole item; the eq > 0 test below
        // then refuses the entry.
        const QString name = item.left(eq).trimmed();
        const std::optional<double> value = eq > 0 ? SettingReader::finite(item.mid(eq + 1).trimmed()) : std::nullopt;
        if (name.isEmpty() || !value) {
            qWarning().noquote() << "invalid setting" << QStringLiteral("soapy/gains entry \"%1\"").arg(item) << "skipped";
            continue;
        }
        gains.append({name, *value});
    }
    return gains;
}

QList<double> SoapyConfig::rates_in(double min, double max)
{
    // Must stay sorted from high to low: the binary search with std::greater and the order of the
    // result both depend on it.
    static const double usual[] = {61.44e6, 56e6, 50e6, 40e6, 30e6, 25e6, 20e6, 16e6, 12.5e6, 10e6, 8e6, 6e6,
                                   5e6,     4e6,  3.2e6, 2.5e6, 2.4e6, 2.048e6, 2e6, 1e6, 500e3, 250e3};
    QList<double> rates;
    if (max > 0 && !std::binary_search(std::begin(usual), std::end(usual), max, std::greater<>()))
        rates.append(max);
    for (double rate : usual)
        if (rate >= min && rate <= max)
            rates.append(rate);
    return rates;
}

// The pointer leads into devices_, so it must not be kept across set_devices. An args text that is
// not listed gives nullptr.
const SoapyDeviceInfo* SoapyConfig::device(const QString& args) const
{
    for (const SoapyDeviceInfo& d : devices_)
        if (d.args == args)
            return &d;
    return nullptr;
}

bool SoapyConfig::select_device(const QString& args, bool running)
{
    // Only the ranges are written: a running spectrum task reads the sample layout meanwhile.
    const SoapyDeviceInfo* d = device(args);
    // An unknown range has both ends at 0 and fails this test, as does an unlisted device; the
    // general Soapy range is used then. It also ensures min below max for the clamp further down.
    const bool ranged = d && d->freq_max > d->freq_min;
    profile_.freq_min = ranged ? d->freq_min : DeviceProfile::soapy.freq_min;
    profile_.freq_max = ranged ? d->freq_max : DeviceProfile::soapy.freq_max;
    // Rates, centre and sample rate stay untouched while running; a later call with running false
    // takes them over.
    if (running)
        return false;
    bool changed = false;
    QStringList rates = defaults::soapy_sample_rates;
    profile_.rate_min = DeviceProfile::soapy.rate_min;
    profile_.rate_max = DeviceProfile::soapy.rate_max;
    if (d && !d->rates.isEmpty()) {
        rates.clear();
        for (double rate : d->rates)
            rates.append(SettingReader::text(rate));
        // The device's rates are sorted from high to low, so the last is the minimum.
        profile_.rate_min = d->rates.last();
        profile_.rate_max = d->rates.first();
        // A rate the device does not run would fail at start: take the nearest it offers.
        if (!d->rates.contains(sample_rate.load())) {
            changed = true;
            const double want = sample_rate;
            // With 10, 5 and 2.5 MHz offered and 3 MHz wanted, the distances are 7, 2 and 0.5 MHz,
            // so 2.5 MHz is taken. On a tie min_element keeps the first, which is the higher rate:
            // 7.5 MHz becomes 10 MHz.
            sample_rate = *std::min_element(d->rates.cbegin(), d->rates.cend(), [want](double a, double b) {
                return std::abs(a - want) < std::abs(b - want);
            });
        }
    }
    // Needs the new frequency range set above. Moving the centre does not count as a change, since
    // the result tells of rates alone.
    center_freq = std::clamp(center_freq.load(), profile_.freq_min, profile_.freq_max);
    if (rates != sample_rates) {
        sample_rates = rates;
        changed = true;
    }
    return changed;
}
