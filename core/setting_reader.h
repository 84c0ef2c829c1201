#pragma once
// Reads numbers from the current group of a settings file and refuses what the
// program cannot use. A value that is not a number, not finite or outside its
// range is replaced (by the given default, or by the nearer bound where the
// setting is clamped) and a warning names the key, the stored text and the
// value used instead. A missing key gives the default without a word.
// GUI thread, while the settings load.

#include <QString>

#include <optional>

class QSettings;
class QVariant;

class SettingReader
{
public:
    explicit SettingReader(QSettings& settings) : settings_(settings) {}

    // The stored value when it is a finite number within [lo, hi], else `fallback`.
    double number(const char* key, double fallback, double lo, double hi) const;
    float number(const char* key, float fallback, float lo, float hi) const;

    // The stored value clamped to [lo, hi]; `fallback` when it is not a finite number.
    float clamped(const char* key, float fallback, float lo, float hi) const;

    // "invalid setting <group>/<key>=<stored> (allowed <allowed>) using <used>".
    void warn(const char* key, const QString& allowed, const QString& used) const;

    // The finite number a stored value holds, if any (a list or text holds none).
    static std::optional<double> finite(const QVariant& value);

    // How numbers appear in the warnings: short, without binary noise.
    static QString text(double value) { return QString::number(value, 'g', 12); }
    static QString text(float value) { return QString::number(double(value), 'g', 7); }

private:
    template <typename T>
    T read(const char* key, T fallback, T lo, T hi, bool clamp) const;

    QSettings& settings_;
};
