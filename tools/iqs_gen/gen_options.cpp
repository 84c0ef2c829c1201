/*
 * Declares the command-line options and turns the parsed ones into a checked GenOptions, throwing
 * an Exception at the first value that does not fit. declare() must run on the parser before it
 * parses, and from() afterwards. In from() the device comes first, since its profile supplies the
 * defaults and limits for centre and rate; the checked rate is then needed for the length and the
 * signals.
 */
#include "gen_options.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "core/types.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>
#include <thread>
#include <limits>

namespace {

// Values used when the matching option is absent. Names must be lower case, because from() lowers
// the user's text before comparing. A new row also needs its name in the help text and in the
// error for an unknown device.
struct DeviceDefaults
{
    const char* name;
    const DeviceProfile* profile;
    double center;
    double rate;
};

const DeviceDefaults device_defaults[] = {
    {"hackrf", &DeviceProfile::hackrf, 2410e6, 20e6},
    {"pluto", &DeviceProfile::pluto, 2410e6, 50e6},
    {"rtlsdr", &DeviceProfile::rtlsdr, 100e6, 3.2e6},
};

// Ten significant digits without trailing zeros: 2410e6 gives "2410 MHz".
QString mhz(double hz)
{
    return QString::number(hz / 1e6, 'g', 10) + QStringLiteral(" MHz");
}

double number_option(const QCommandLineParser& p, const QString& name)
{
    return SignalSpec::parse_number(p.value(name), QStringLiteral("--") + name);
}

} // namespace

void GenOptions::declare(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral(
        "Writes an IQ samples file (.iqs) as a HackRF, Pluto or RTL-SDR would have recorded it:\n"
        "noise plus any number of tones, bursts, hoppers and chirps.\n"
        "Frequencies take k, M or G (e.g. 2.41G, -3.5M); levels are dBFS, the power relative to\n"
        "a full-scale complex sine; offsets are from the centre and must lie within +-rate/2."));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("output"), QStringLiteral("File to write (or --output)."),
                            QStringLiteral("[output.iqs]"));
    // The defaults appear here only as text. The parser is given none, and from() fills them in
    // where isSet() is false, so a changed default has to be changed in both places. The names are
    // also the lookup keys in from().
    p.addOptions({
        {{"o", "output"}, "File to write.", "file"},
        {{"d", "device"}, "Sample format and limits of: hackrf (default), pluto, rtlsdr.", "device"},
        {{"c", "center"}, "Centre frequency in Hz (default 2410M; 100M for rtlsdr).", "hz"},
        {{"r", "rate"}, "Sample rate in Hz (default 20M hackrf, 50M pluto, 3.2M rtlsdr).", "hz"},
        {{"t", "duration"}, "Length in seconds, rounded up to whole blocks (default 1).", "seconds"},
        {{"n", "blocks"}, "Length in blocks of 262144 bytes, instead of --duration.", "count"},
        {"noise", "Noise floor: total noise power in dBFS (default -40; 'off' for none).", "dbfs"},
        {"tone", "A steady carrier; with WIDTH a steady band of noise that wide. Repeatable.",
         "offset:level[:width]"},
        {"burst", "A carrier (or noise band) switched on and off, on at the start. Repeatable.",
         "offset:level:on_ms:off_ms[:width]"},
        {"hopper", "A carrier hopping at random within [low, high] every dwell; with STEP on channels "
                   "low, low+step, ... Repeatable.",
         "low:high:level:dwell_ms[:step]"},
        {"chirp", "A carrier sweeping from start to end once per period, then again. Repeatable.",
         "start:end:level:period_ms"},
        {"demo", "A busy 2.4 GHz band (HackRF, 2410 MHz, 20 MS/s): steady carriers, bursts of several "
                 "widths, a hopper and a sweep. More signals may be added."},
        {"seed", "Seed of the noise and the hop sequences (default 1); equal seeds give equal files.", "n"},
        {"start-ms", "Recording start, ms since the Unix epoch (default now).", "ms"},
        {"threads", "Threads rendering blocks (default: one per core, at most 8); the file is the same "
                    "for any number.", "n"},
        {{"f", "force"}, "Overwrite an existing output file."},
        {{"q", "quiet"}, "Print nothing on success."},
    });
}

GenOptions GenOptions::from(const QCommandLineParser& p, std::int64_t now_ms)
{
    GenOptions o;
    const bool demo = p.isSet(QStringLiteral("demo"));

    // Output
    const QStringList positional = p.positionalArguments();
    if (positional.size() > 1)
        throw Exception(QStringLiteral("more than one output file given: %1").arg(positional.join(u' ')));
    if (!positional.isEmpty() && p.isSet(QStringLiteral("output")))
        throw Exception(QStringLiteral("give the output file either as an argument or with --output, not both"));
    // An absent --output yields an empty string, so the check below covers both a missing name and
    // an empty one.
    o.output = positional.isEmpty() ? p.value(QStringLiteral("output")) : positional.front();
    if (o.output.isEmpty())
        throw Exception(QStringLiteral("no output file given"));

    // Device, centre, rate
    if (demo) {
        // Refused even when the given value equals the demo's own. With none of them set, the
        // hackrf row below supplies the device, centre and rate.
        for (const char* fixed : {"device", "center", "rate"})
            if (p.isSet(QString::fromLatin1(fixed)))
                throw Exception(QStringLiteral("--demo fixes the device, centre and rate; --%1 cannot be used with it")
                                    .arg(QString::fromLatin1(fixed)));
    }
    const QString device = p.isSet(QStringLiteral("device")) ? p.value(QStringLiteral("device")).toLower()
                                                             : QStringLiteral("hackrf");
    const DeviceDefaults* defaults = nullptr;
    for (const DeviceDefaults& d : device_defaults)
        if (device == QLatin1String(d.name))
            defaults = &d;
    if (!defaults)
        throw Exception(QStringLiteral("--device %1: expected hackrf, pluto or rtlsdr").arg(device));
    o.profile = defaults->profile;
    o.center = p.isSet(QStringLiteral("center")) ? number_option(p, QStringLiteral("center")) : defaults->center;
    o.rate = p.isSet(QStringLiteral("rate")) ? number_option(p, QStringLiteral("rate")) : defaults->rate;

    // The negated comparison also rejects NaN, which would pass a plain "rate < 1".
    if (!(o.rate >= 1) || o.rate > std::numeric_limits<std::uint32_t>::max())
        throw Exception(QStringLiteral("--rate %1: must be between 1 Hz and 4294967295 Hz").arg(p.value("rate")));
    if (o.center < o.profile->freq_min || o.center > o.profile->freq_max)
        throw Exception(QStringLiteral("--center %1: the %2 tunes from %3 to %4")
                            .arg(mhz(o.center), o.profile->name, mhz(o.profile->freq_min), mhz(o.profile->freq_max)));
    // Tests the lower band edge, which the tuning range alone does not cover: a centre of 8 MHz
    // with a rate of 20 MHz would start at -2 MHz.
    if (round_half_away(o.center - o.rate / 2) < 0)
        throw Exception(QStringLiteral("--center %1 with --rate %2: the band would reach below 0 Hz")
                            .arg(mhz(o.center), mhz(o.rate)));

    // Length
    const int bytes_per_sample = o.profile->sample_size;
    const double samples_per_block = static_cast<double>(o.profile->block_size / bytes_per_sample);
    if (p.isSet(QStringLiteral("duration")) && p.isSet(QStringLiteral("blocks")))
        throw Exception(QStringLiteral("give either --duration or --blocks, not both"));
    // Kept as a double until the limit has been checked, so that an oversized count or duration is
    // refused instead of wrapping in the 32-bit field.
    double blocks = 0;
    if (p.isSet(QStringLiteral("blocks"))) {
        bool ok = false;
        const qulonglong n = p.value(QStringLiteral("blocks")).toULongLong(&ok);
        if (!ok || n == 0)
            throw Exception(QStringLiteral("--blocks %1: expected a whole number of at least 1")
                                .arg(p.value(QStringLiteral("blocks"))));
        blocks = static_cast<double>(n);
    } else {
        const double seconds =
            p.isSet(QStringLiteral("duration")) ? number_option(p, QStringLiteral("duration")) : 1.0;
        if (!(seconds > 0))
            throw Exception(QStringLiteral("--duration %1: must be greater than 0").arg(p.value("duration")));
        // A started block counts as a whole one: 1 s at 20 MHz with 131072 samples a block is
        // 152.59 blocks and becomes 153.
        blocks = std::ceil(seconds * o.rate / samples_per_block);
    }
    // The header keeps the count and the duration in 32 bits.
    const double max_blocks = std::min<double>(std::numeric_limits<std::uint32_t>::max(),
                                               std::floor(4294967295e-3 * o.rate / samples_per_block));
    // Below 1000 blocks a second the duration in milliseconds is the tighter limit. At 20 MHz with
    // 131072 samples a block it allows 655359999 blocks, well under the 32-bit count. An infinite
    // duration is caught here too.
    if (blocks > max_blocks)
        throw Exception(QStringLiteral("too long: at most %1 blocks fit the file header").arg(max_blocks, 0, 'f', 0));
    o.blocks = static_cast<std::uint32_t>(blocks);

    // Noise
    if (p.isSet(QStringLiteral("noise"))) {
        const QString text = p.value(QStringLiteral("noise"));
        // "off" is tested before number parsing and becomes minus infinity, which BlockRenderer
        // turns into zero noise power and skips.
        o.noise_dbfs = text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
                           ? -std::numeric_limits<double>::infinity()
                           : SignalSpec::parse_number(text, QStringLiteral("--noise"));
    } else if (demo) {
        // Only without --noise; an explicit level wins over the demo's.
        o.noise_dbfs = -42;
    }

    // Signals: the demo's first, then tones, bursts, hoppers and chirps.
    if (demo)
        o.specs = SignalSpec::demo();
    // Options are collected kind by kind, so their order across kinds on the command line is lost.
    // BlockRenderer seeds by position in this list: one more tone shifts every burst, hopper and
    // chirp to another seed.
    for (const QString& t : p.values(QStringLiteral("tone")))
        o.specs.push_back(SignalSpec::tone(t, o.rate));
    for (const QString& t : p.values(QStringLiteral("burst")))
        o.specs.push_back(SignalSpec::burst(t, o.rate));
    for (const QString& t : p.values(QStringLiteral("hopper")))
        o.specs.push_back(SignalSpec::hopper(t, o.rate));
    for (const QString& t : p.values(QStringLiteral("chirp")))
        o.specs.push_back(SignalSpec::chirp(t, o.rate));

    if (p.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // Base 0 follows the C prefixes: 0x10 is read as 16 and 010 as 8.
        o.seed = p.value(QStringLiteral("seed")).toULongLong(&ok, 0);
        if (!ok)
            throw Exception(QStringLiteral("--seed %1: expected a whole number").arg(p.value("seed")));
    }
    o.start_ms = now_ms;
    if (p.isSet(QStringLiteral("start-ms"))) {
        bool ok = false;
        // The upper limit keeps the start, once in microseconds, within half the signed 64-bit
        // range, about 4.6e18. That leaves room for the longest duration added on top, about
        // 4.3e12 microseconds.
        o.start_ms = p.value(QStringLiteral("start-ms")).toLongLong(&ok);
        // Block stamps are unsigned microseconds.
        if (!ok || o.start_ms < 0 || o.start_ms > std::numeric_limits<std::int64_t>::max() / 2000)
            throw Exception(QStringLiteral("--start-ms %1: expected milliseconds since 1970").arg(p.value("start-ms")));
    }
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp raises to 1;
    // 16 cores give 8. An explicit --threads may go beyond 8.
    o.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    if (p.isSet(QStringLiteral("threads"))) {
        bool ok = false;
        o.threads = p.value(QStringLiteral("threads")).toInt(&ok);
        if (!ok || o.threads < 1 || o.threads > 256)
            throw Exception(QStringLiteral("--threads %1: expected a whole number from 1 to 256").arg(p.value("threads")));
    }
    // Only passed on: whether the output file already exists is not checked here.
    o.force = p.isSet(QStringLiteral("force"));
    o.quiet = p.isSet(QStringLiteral("quiet"));
    return o;
}
