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

// Whether a person can see the program's windows: false on the offscreen and minimal platforms.
bool interactive();

// Logs why the program cannot start and, with `ask_user`, shows it in a modal message box
// until that is closed (a desktop start has no terminal to read). Returns the box's text.
QString report_start_failure(const QString& reason, bool ask_user);

// The dark application palette.
QPalette dark_palette();

// The theme's palette: dark for exactly "dark", the style's own otherwise.
QPalette theme_palette(const QString& theme);

}
