#pragma once
// Lookup table of packed ARGB colours (A << 24 | R << 16 | G << 8 | B) that
// colours the glowmap and the waterfall. Loaded by the Model at start and again
// when the View menu switches maps; GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QIODevice;

class ColorMap : public QObject
{
    Q_OBJECT

public:
    // Loads ":/cmap/<name>"; throws Exception with the file's error text when it cannot be opened.
    void load(const QString& name);
    // Loads the map a setting names. A name that is not built in gives the warning
    // 'cmap "<name>" not found; available: <maps>; using <fallback>' and the fallback map;
    // throws Exception with that text when even the fallback cannot be loaded.
    void load_setting(const QString& name, const QString& fallback = QStringLiteral("turbo"));
    // The names of the built-in maps, sorted.
    static QStringList available();
    // Parses "R G B A" lines from an open text device, warning about and skipping bad lines.
    void parse(QIODevice& device);

    const std::vector<std::uint32_t>& colors() const { return colors_; }
    int size() const { return int(colors_.size()); }

private:
    std::vector<std::uint32_t> colors_;
};
