/*
 * Fills the colour table from the text resources under :/cmap. A setting's name is first checked
 * against the directory listing; load then empties the table, opens the resource and hands it to
 * parse, which appends one packed colour per valid line. A resource that cannot be opened raises
 * Exception, while a bad line costs only a warning and its own entry.
 */
#include "dsp/color_map.h"

#include "core/exception.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

void ColorMap::load(const QString& name)
{
    // Emptied before the open, so a failed load leaves no colours rather than the previous map.
    colors_.clear();
    QFile file(QStringLiteral(":/cmap/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Exception(file.errorString());
    parse(file);
}

QStringList ColorMap::available()
{
    return QDir(QStringLiteral(":/cmap")).entryList(QDir::Files, QDir::Name);
}

void ColorMap::load_setting(const QString& name, const QString& fallback)
{
    const QStringList names = available();
    // Only built-in names: the setting must not reach other resources through "../".
    if (names.contains(name)) {
        load(name);
        return;
    }
    const QString missing = QStringLiteral("cmap \"%1\" not found; available: %2")
                                .arg(name, names.join(QStringLiteral(", ")));
    if (!names.contains(fallback)) {
        // load is not reached on this path, so the old colours are dropped here, as a failed open
        // would do.
        colors_.clear();
        throw Exception(missing + QStringLiteral("; the built-in \"%1\" is missing too").arg(fallback));
    }
    qWarning().noquote() << missing + QStringLiteral("; using ") + fallback;
    try {
        load(fallback);
    } catch (const Exception& e) {
        throw Exception(missing + QStringLiteral("; the built-in \"%1\" cannot be loaded: %2").arg(fallback, e.message()));
    }
}

void ColorMap::parse(QIODevice& device)
{
    QTextStream in(&device);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // Only blanks separate; a tab-separated line is malformed on purpose.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 4) {
            qWarning() << "Invalid line format, expected: R G B A:" << line;
            continue;
        }
        int values[4];
        bool valid = true;
        for (int i = 0; i < 4 && valid; ++i) {
            bool ok = false;
            values[i] = parts[i].toInt(&ok, 10);
            valid = ok && values[i] >= 0 && values[i] <= 255;
        }
        if (!valid) {
            qWarning() << "Invalid color values, expected: 0-255:" << line;
            continue;
        }
        // Alpha comes last in the text but lands in the top byte: "255 0 0 128" becomes
        // 0x80FF0000. Widening to unsigned first keeps an alpha of 128 or more from overflowing a
        // signed int.
        colors_.push_back(std::uint32_t(values[3]) << 24 | std::uint32_t(values[0]) << 16 |
                          std::uint32_t(values[1]) << 8 | std::uint32_t(values[2]));
    }
}
