/*
 * Independent helpers for launching, which share no state. The message box and the style's palette
 * need an existing application object, while the processor and directory lookups work on files and
 * paths alone.
 */
#include "app/startup.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStyle>
#include <QTextStream>

namespace startup {

QString cpu_model(const QString& cpuinfo_path)
{
    QFile file(cpuinfo_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("Unknown");
    QTextStream in(&file);
    // Files in /proc report size 0, so atEnd() could be true before anything is read; one read
    // first fills the stream's buffer. This first line is not searched.
    in.readLine();
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1String("model name")))
            return line.split(QLatin1Char(':')).last().trimmed();
    }
    return QStringLiteral("Unknown");
}

QString base_dir(const QString& appimage, const QString& program_file)
{
    // The program file's own path, not argv[0]: started through PATH, argv[0]
    // carries no directory and would put the settings in the current directory.
    const QString anchor = appimage.isEmpty() ? program_file : appimage;
    // The file name is cancelled textually: "/opt/app/glintwave/.." becomes "/opt/app". Symbolic
    // links are not resolved.
    return QDir::cleanPath(QFileInfo(anchor).absoluteFilePath() + QStringLiteral("/.."));
}

bool interactive()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString report_start_failure(const QString& reason, bool ask_user)
{
    qCritical() << "ERROR" << "cannot start:" << reason;
    const QString text = QStringLiteral("glintwave cannot start:\n%1").arg(reason);
    // The log line comes first because the box blocks until it is closed.
    if (ask_user)
        QMessageBox::critical(nullptr, QStringLiteral("glintwave"), text);
    return text;
}

QPalette dark_palette()
{
    const QBrush window_text(QColor(255, 255, 255));
    const QBrush button(QColor(42, 42, 42));
    const QBrush light(QColor(52, 52, 52));
    // The fourth number is alpha, so this brush and mid are largely transparent.
    const QBrush dark(QColor(37, 37, 37, 37));
    const QBrush mid(QColor(47, 47, 47, 47));
    const QBrush text(QColor(255, 255, 255));
    const QBrush bright_text(QColor(255, 255, 255));
    const QBrush base(QColor(42, 42, 42));
    const QBrush window(QColor(42, 42, 42));
    // The brushes are matched by position, so their order matters.
    return QPalette(window_text, button, light, dark, mid, text, bright_text, base, window);
}

QPalette theme_palette(const QString& theme)
{
    if (theme == QLatin1String("dark"))
        return dark_palette();
    // Depends on the current style, so main() sets the style before asking for the palette.
    return QApplication::style()->standardPalette();
}

}
