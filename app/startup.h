#pragma once
// Pieces of start-up that are worth testing on their own.

#include <QPalette>
#include <QString>

namespace startup {

// Processor model from a cpuinfo text file; "Unknown" when absent.
QString cpu_model(const QString& cpuinfo_path = QStringLiteral("/proc/cpuinfo"));

// Directory holding the program's files: beside the AppImage when "APPIMAGE" is set
// and not empty, otherwise the directory of the program file.
QString base_dir(const QString& appimage, const QString& program_file);

// The dark application palette.
QPalette dark_palette();

// The theme's palette: dark for exactly "dark", the style's own otherwise.
QPalette theme_palette(const QString& theme);

}
