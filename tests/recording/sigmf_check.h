/*
 * Reads the metadata as JSON and works from the outside in, leaving at the first broken rule, so
 * each check can rely on the ones before it. The datatype is turned into a sample size early,
 * because the length of the data file and the place of a capture are both judged in whole samples.
 * The result is text fit for a failing test's message.
 */
#pragma once
// Test helper: checks a SigMF pair against the format's rules (not against our own writer):
// the three top-level keys, the core field types, captures ordered by sample_start and
// within the data, and a data file of whole samples. Returns the first fault, or empty.

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

// JSON numbers arrive as doubles, so a whole number is one that floor() leaves alone: 3 and 0
// pass, 3.5 and -1 do not. A missing key gives an undefined value, which is no double and fails
// too.
inline bool is_count(const QJsonValue& v)
{
    return v.isDouble() && v.toDouble() >= 0 && std::floor(v.toDouble()) == v.toDouble();
}

// Bytes of one sample of a SigMF datatype ("ci16_le" = 4); 0 when the name is not valid.
inline int sigmf_sample_bytes(const QString& datatype)
{
    // Group 1 is real or complex, group 2 the number type with its width, group 3 the byte order
    // if given. Static, so the pattern is compiled once.
    static const QRegularExpression re(QStringLiteral("^([rc])(f32|f64|i32|i16|u32|u16|i8|u8)(_le|_be)?$"));
    const auto m = re.match(datatype);
    if (!m.hasMatch())
        return 0;
    // Dropping the type letter leaves the width: "i16" gives 16.
    const int bits = m.captured(2).mid(1).toInt();
    if (bits > 8 && m.captured(3).isEmpty())
        return 0;  // wider than a byte needs its byte order
    // A single byte has no order, so "ci8" passes and "ci8_le" does not.
    if (bits == 8 && !m.captured(3).isEmpty())
        return 0;
    // A complex sample is two numbers: "rf32_le" gives 32 / 8 * 1 = 4, "cf64_be" gives 8 * 2 = 16.
    return bits / 8 * (m.captured(1) == QLatin1String("c") ? 2 : 1);
}

inline QString sigmf_fault(const QString& meta_path, const QString& data_path)
{
    QFile meta(meta_path);
    if (!meta.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open meta: ") + meta.errorString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(meta.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("meta is no JSON: ") + error.errorString();
    if (!doc.isObject())
        return QStringLiteral("meta is no object");
    const QJsonObject root = doc.object();
    if (!root.value(QStringLiteral("global")).isObject())
        return QStringLiteral("no global object");
    if (!root.value(QStringLiteral("captures")).isArray())
        return QStringLiteral("no captures array");
    if (!root.value(QStringLiteral("annotations")).isArray())
        return QStringLiteral("no annotations array");

    const QJsonObject global = root.value(QStringLiteral("global")).toObject();
    // A missing or non-string datatype becomes an empty string, which the pattern refuses; the
    // check for 0 also keeps the divisions below from dividing by zero.
    const int sample_bytes = sigmf_sample_bytes(global.value(QStringLiteral("core:datatype")).toString());
    if (sample_bytes == 0)
        return QStringLiteral("bad core:datatype");
    if (global.value(QStringLiteral("core:version")).toString() != QLatin1String("1.0.0"))
        return QStringLiteral("core:version is not 1.0.0");
    // These keys are optional: absent is fine, present with another type is a fault.
    for (const char* key : {"core:recorder", "core:hw", "core:description", "core:author"})
        if (global.contains(QLatin1String(key)) && !global.value(QLatin1String(key)).isString())
            return QStringLiteral("%1 is no string").arg(QLatin1String(key));
    // The default of -1 makes a value that is no number fail the same test as zero or a negative
    // rate.
    if (global.contains(QStringLiteral("core:sample_rate")) &&
        !(global.value(QStringLiteral("core:sample_rate")).toDouble(-1) > 0))
        return QStringLiteral("core:sample_rate is not a positive number");
    if (global.contains(QStringLiteral("core:num_channels")) && !is_count(global.value(QStringLiteral("core:num_channels"))))
        return QStringLiteral("core:num_channels is no count");

    // A missing file has size 0 here, but the next check returns before that size is used.
    const qint64 size = QFileInfo(data_path).size();
    if (!QFileInfo::exists(data_path))
        return QStringLiteral("no data file");
    if (size % sample_bytes != 0)
        return QStringLiteral("data is %1 bytes, not whole samples of %2").arg(size).arg(sample_bytes);
    const qint64 samples = size / sample_bytes;

    // Below any valid count, so a first capture at 0 is in order. Equal starts pass as well.
    double previous = -1;
    for (const QJsonValue& c : root.value(QStringLiteral("captures")).toArray()) {
        const QJsonObject capture = c.toObject();
        if (!c.isObject() || !is_count(capture.value(QStringLiteral("core:sample_start"))))
            return QStringLiteral("capture without a core:sample_start count");
        const double start = capture.value(QStringLiteral("core:sample_start")).toDouble();
        if (start < previous)
            return QStringLiteral("captures not ordered by core:sample_start");
        // With 100 samples a start of 99 passes and 100 does not. A start of 0 is let through even
        // when the data file is empty.
        if (start > 0 && start >= samples)
            return QStringLiteral("capture starts past the data");
        previous = start;
        if (capture.contains(QStringLiteral("core:frequency")) && !capture.value(QStringLiteral("core:frequency")).isDouble())
            return QStringLiteral("core:frequency is no number");
        // The Z is asked for separately, since the ISO parser also takes local times and other
        // offsets.
        if (capture.contains(QStringLiteral("core:datetime"))) {
            const QString text = capture.value(QStringLiteral("core:datetime")).toString();
            if (!text.endsWith(QLatin1Char('Z')) || !QDateTime::fromString(text, Qt::ISODateWithMs).isValid())
                return QStringLiteral("core:datetime is no ISO 8601 UTC time: ") + text;
        }
    }
    for (const QJsonValue& a : root.value(QStringLiteral("annotations")).toArray())
        if (!a.isObject() || !is_count(a.toObject().value(QStringLiteral("core:sample_start"))))
            return QStringLiteral("annotation without a core:sample_start count");
    return {};
}
