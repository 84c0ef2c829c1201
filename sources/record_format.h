#pragma once
// What a recording is written as: `[app] record_format` = iqs (default) | sigmf | both.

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

inline bool writes_iqs(RecordFormat f) { return f != RecordFormat::Sigmf; }
inline bool writes_sigmf(RecordFormat f) { return f != RecordFormat::Iqs; }
