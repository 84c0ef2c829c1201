#pragma once
// What a recording is written as: `[app] record_format` = iqs (default) | sigmf | both.

#include <QDebug>
#include <QString>

#include <optional>

enum class RecordFormat { Iqs, Sigmf, Both };

inline std::optional<RecordFormat> parse_record_format(const QString& text)
{
    if (text == QLatin1String("iqs"))
        return RecordFormat::Iqs;
    if (text == QLatin1String("sigmf"))
        return RecordFormat::Sigmf;
    if (text == QLatin1String("both"))
        return RecordFormat::Both;
    return std::nullopt;
}

// The setting as a format; an unknown value records .iqs, with a warning.
inline RecordFormat record_format_setting(const QString& text)
{
    const std::optional<RecordFormat> format = parse_record_format(text);
    if (!format)
        qWarning() << "unknown record_format" << text << ", recording .iqs";
    return format.value_or(RecordFormat::Iqs);
}

inline bool writes_iqs(RecordFormat f) { return f != RecordFormat::Sigmf; }
inline bool writes_sigmf(RecordFormat f) { return f != RecordFormat::Iqs; }
