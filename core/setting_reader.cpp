/*
 * Turns stored settings into usable numbers. The public number and clamped calls differ only in
 * the flag they hand to read, which looks up the key, lets finite parse it and checks the range.
 * When the value fails, read picks the replacement and has warn report it, so a caller always gets
 * a number and never an error.
 */
#include "core/setting_reader.h"

#include <QDebug>
#include <QSettings>
#include <QStringList>

#include <cmath>
#include <limits>

std::optional<double> SettingReader::finite(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return std::nullopt;  // "1,2" reads back as a list, never as a number
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

void SettingReader::warn(const char* key, const QString& allowed, const QString& used) const
{
    const QVariant value = settings_.value(QLatin1String(key));
    const QString stored =
        value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", ")) : value.toString();
    const QString group = settings_.group();
    const QString path = group.isEmpty() ? QLatin1String(key) : group + QLatin1Char('/') + QLatin1String(key);
    qWarning().noquote() << "invalid setting" << path + QLatin1Char('=') + stored << "(allowed" << allowed + ")"
                         << "using" << used;
}

template <typename T>
T SettingReader::read(const char* key, T fallback, T lo, T hi, bool clamp) const
{
    const QVariant value = settings_.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    const std::optional<double> v = finite(value);
    // Compared as the type stored: a saved "0.001" must pass a bound of 0.001f.
    if (v && std::abs(*v) <= double(std::numeric_limits<T>::max())) {
        const T t = T(*v);
        if (t >= lo && t <= hi)
            return t;
    }
    // With bounds 0 and 1, a clamped 5 gives 1 and -2 gives 0. Text such as "abc" has no nearer
    // bound and gives the fallback.
    T used = fallback;
    if (v && clamp)
        used = *v < double(lo) ? lo : hi;
    warn(key, text(lo) + QStringLiteral(" to ") + text(hi), text(used));
    return used;
}

double SettingReader::number(const char* key, double fallback, double lo, double hi) const
{
    return read(key, fallback, lo, hi, false);
}

float SettingReader::number(const char* key, float fallback, float lo, float hi) const
{
    return read(key, fallback, lo, hi, false);
}

float SettingReader::clamped(const char* key, float fallback, float lo, float hi) const
{
    return read(key, fallback, lo, hi, true);
}
