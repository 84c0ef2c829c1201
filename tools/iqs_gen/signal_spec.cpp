/*
 * Turns the text of a signal option into a SignalSpec, or throws an Exception whose message names
 * the option. Each of the four parsers follows the same path: split the text at the colons,
 * convert every field present to a number, then check the values against the sample rate. Since
 * conversion comes first, a malformed last field is reported before an out-of-band first one.
 * Optional trailing fields that are left out keep the struct's default of 0. The demo list is
 * built through the same parsers, so its entries pass the same checks.
 */
#include "signal_spec.h"

#include "noise_band.h"

#include "core/exception.h"

#include <QStringList>

#include <cmath>

namespace {

// For messages only: ten significant digits, so -7300000 reads "-7.3 MHz".
QString hz_text(double hz)
{
    return QString::number(hz / 1e6, 'g', 10) + QStringLiteral(" MHz");
}

// The field count is the only thing checked here. An empty field, as in "1M::3", still counts as
// one and fails later in parse_number. The multi-argument arg() substitutes in one pass, so a %
// sequence in the user's text is not taken for a placeholder.
QStringList split_fields(const QString& option, const QString& text, qsizetype min_fields, qsizetype max_fields,
                         const QString& form)
{
    const QStringList fields = text.split(u':');
    if (fields.size() < min_fields || fields.size() > max_fields)
        throw Exception(QStringLiteral("--%1 %2: expected %3").arg(option, text, form));
    return fields;
}

double field(const QString& option, const QStringList& fields, qsizetype i, const QString& name)
{
    return SignalSpec::parse_number(fields[i], QStringLiteral("--%1 %2").arg(option, name));
}

// Exactly half the rate is still accepted: at 20 MS/s the limits are -10 and +10 MHz inclusive.
// Only the given frequency is tested, not the edges of a band around it.
void check_in_band(const QString& option, const QString& name, double offset, double rate)
{
    if (std::abs(offset) > rate / 2)
        throw Exception(QStringLiteral("--%1: %2 %3 is outside the band (+-%4 at this sample rate)")
                            .arg(option, name, hz_text(offset), hz_text(rate / 2)));
}

void check_positive(const QString& option, const QString& name, double value)
{
    // Negated rather than written as value <= 0, so that NaN would be rejected as well.
    if (!(value > 0))
        throw Exception(QStringLiteral("--%1: %2 must be greater than 0").arg(option, name));
}

void check_width(const QString& option, double width, double rate)
{
    if (width < 0 || width > rate)
        throw Exception(QStringLiteral("--%1: WIDTH must be between 0 and the sample rate").arg(option));
    // A width of 0 means a pure carrier and needs no noise band, so the length limit applies to
    // positive widths only. The message gives the narrowest width rounded up to a whole Hz.
    if (width > 0 && NoiseBand::length_for(width, rate) > NoiseBand::max_length)
        throw Exception(QStringLiteral("--%1: WIDTH must be at least %2 Hz at this sample rate")
                            .arg(option)
                            .arg(std::ceil(0.731 * rate / NoiseBand::max_length)));
}

} // namespace

double SignalSpec::parse_number(const QString& text, const QString& what)
{
    QString digits = text.trimmed();
    double scale = 1;
    if (!digits.isEmpty()) {
        // The suffix is case-sensitive except for k: a lower-case m or g stays in the digits and
        // makes the conversion fail.
        switch (digits.back().unicode()) {
        case 'k': case 'K': scale = 1e3; break;
        case 'M': scale = 1e6; break;
        case 'G': scale = 1e9; break;
        default: break;
        }
        if (scale != 1)
            digits.chop(1);
    }
    bool ok = false;
    const double value = digits.toDouble(&ok) * scale;
    if (!ok || !std::isfinite(value))
        throw Exception(QStringLiteral("%1: \"%2\" is not a number").arg(what, text));
    return value;
}

SignalSpec SignalSpec::tone(const QString& text, double rate)
{
    const QString opt = QStringLiteral("tone");
    const QStringList f = split_fields(opt, text, 2, 3, QStringLiteral("OFFSET_HZ:LEVEL_DBFS[:WIDTH_HZ]"));
    SignalSpec s;
    s.kind = Kind::Tone;
    s.offset = field(opt, f, 0, QStringLiteral("OFFSET"));
    s.level = field(opt, f, 1, QStringLiteral("LEVEL"));
    if (f.size() > 2)
        s.width = field(opt, f, 2, QStringLiteral("WIDTH"));
    check_in_band(opt, QStringLiteral("OFFSET"), s.offset, rate);
    check_width(opt, s.width, rate);
    return s;
}

SignalSpec SignalSpec::burst(const QString& text, double rate)
{
    const QString opt = QStringLiteral("burst");
    const QStringList f = split_fields(opt, text, 4, 5, QStringLiteral("OFFSET_HZ:LEVEL_DBFS:ON_MS:OFF_MS[:WIDTH_HZ]"));
    SignalSpec s;
    s.kind = Kind::Burst;
    s.offset = field(opt, f, 0, QStringLiteral("OFFSET"));
    s.level = field(opt, f, 1, QStringLiteral("LEVEL"));
    s.on_ms = field(opt, f, 2, QStringLiteral("ON_MS"));
    s.off_ms = field(opt, f, 3, QStringLiteral("OFF_MS"));
    if (f.size() > 4)
        s.width = field(opt, f, 4, QStringLiteral("WIDTH"));
    check_in_band(opt, QStringLiteral("OFFSET"), s.offset, rate);
    check_positive(opt, QStringLiteral("ON_MS"), s.on_ms);
    // Zero is allowed here, unlike for ON_MS: it leaves no gap between bursts.
    if (s.off_ms < 0)
        throw Exception(QStringLiteral("--burst: OFF_MS must not be negative"));
    check_width(opt, s.width, rate);
    return s;
}

SignalSpec SignalSpec::hopper(const QString& text, double rate)
{
    const QString opt = QStringLiteral("hopper");
    const QStringList f = split_fields(opt, text, 4, 5, QStringLiteral("LOW_HZ:HIGH_HZ:LEVEL_DBFS:DWELL_MS[:STEP_HZ]"));
    SignalSpec s;
    s.kind = Kind::Hopper;
    s.offset = field(opt, f, 0, QStringLiteral("LOW"));
    s.offset_end = field(opt, f, 1, QStringLiteral("HIGH"));
    s.level = field(opt, f, 2, QStringLiteral("LEVEL"));
    s.dwell_ms = field(opt, f, 3, QStringLiteral("DWELL_MS"));
    if (f.size() > 4)
        s.step = field(opt, f, 4, QStringLiteral("STEP"));
    check_in_band(opt, QStringLiteral("LOW"), s.offset, rate);
    check_in_band(opt, QStringLiteral("HIGH"), s.offset_end, rate);
    // LOW equal to HIGH passes, which leaves a single frequency.
    if (s.offset_end < s.offset)
        throw Exception(QStringLiteral("--hopper: HIGH must not be below LOW"));
    check_positive(opt, QStringLiteral("DWELL_MS"), s.dwell_ms);
    if (s.step < 0)
        throw Exception(QStringLiteral("--hopper: STEP must not be negative"));
    return s;
}

SignalSpec SignalSpec::chirp(const QString& text, double rate)
{
    const QString opt = QStringLiteral("chirp");
    const QStringList f = split_fields(opt, text, 4, 4, QStringLiteral("START_HZ:END_HZ:LEVEL_DBFS:PERIOD_MS"));
    SignalSpec s;
    s.kind = Kind::Chirp;
    s.offset = field(opt, f, 0, QStringLiteral("START"));
    s.offset_end = field(opt, f, 1, QStringLiteral("END"));
    s.level = field(opt, f, 2, QStringLiteral("LEVEL"));
    s.period_ms = field(opt, f, 3, QStringLiteral("PERIOD_MS"));
    // Both ends must lie in the band, but their order is free: END below START is accepted, unlike
    // the hopper's LOW and HIGH.
    check_in_band(opt, QStringLiteral("START"), s.offset, rate);
    check_in_band(opt, QStringLiteral("END"), s.offset_end, rate);
    check_positive(opt, QStringLiteral("PERIOD_MS"), s.period_ms);
    return s;
}

std::vector<SignalSpec> SignalSpec::demo()
{
    // Every offset below is checked against this rate, so each must stay within 10 MHz of the
    // centre. The 16 MHz wide burst at 2 MHz spans -6 to 10 MHz and just reaches the upper edge.
    const double rate = 20e6;
    return {
        // Steady carriers: a strong one, a middling one and one just above the floor.
        tone(QStringLiteral("-7.3M:-24"), rate),
        tone(QStringLiteral("6.25M:-38"), rate),
        tone(QStringLiteral("1.05M:-56"), rate),
        // A 16 MHz wide channel that is busy a tenth of the time: it hides under
        // the average but the glowmap shows it.
        burst(QStringLiteral("2M:-33:1.2:9.8:16M"), rate),
        // Two 2 MHz wide links with their own rhythms.
        burst(QStringLiteral("-5M:-30:4:21:2M"), rate),
        burst(QStringLiteral("5M:-40:2.5:5:2M"), rate),
        // A short, strong beacon.
        burst(QStringLiteral("8.8M:-20:0.4:30"), rate),
        // A hopper over 1 MHz channels, one slot each.
        hopper(QStringLiteral("-8M:9M:-28:0.625:1M"), rate),
        // A slow sweep across the whole band.
        chirp(QStringLiteral("-9.5M:9.5M:-46:250"), rate),
    };
}
