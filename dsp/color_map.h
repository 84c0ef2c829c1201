#pragma once
// Lookup table of packed ARGB colours (A << 24 | R << 16 | G << 8 | B) that
// colours the glowmap. Loaded once by the Model; read-only afterwards.

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;

class ColorMap : public QObject
{
    Q_OBJECT

public:
    // Loads ":/cmap/<name>"; throws Exception with the file's error text when it cannot be opened.
    void load(const QString& name);
    // Parses "R G B A" lines from an open text device, warning about and skipping bad lines.
    void parse(QIODevice& device);

    const std::vector<std::uint32_t>& colors() const { return colors_; }
    int size() const { return int(colors_.size()); }

private:
    std::vector<std::uint32_t> colors_;
};
