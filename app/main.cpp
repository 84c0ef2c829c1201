/*
 * Brings the program up in a fixed order: arguments that need no display, the application object,
 * directories, settings, the command-line recording, then model and window. Later stages depend on
 * earlier ones, as the standard directories need the application name, the settings file needs
 * base_dir, and the model is built after the settings are complete. The settings are saved when
 * the event loop ends, while window and model still exist.
 */
#include "app/command_line.h"
#include "app/config.h"
#include "app/places.h"
#include "app/signal_quitter.h"
#include "app/start_file.h"
#include "app/startup.h"
#include "core/types.h"
#include "engine/model.h"
#include "sources/scan_pluto_task.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>
#include <memory>
#include <optional>

int main(int argc, char* argv[])
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{message}"));
    qDebug() << "version:" << GLINTWAVE_VERSION;
    qDebug().noquote() << startup::cpu_model();

    // A network Pluto that vanishes must surface as a refill error, not kill the
    // process: libiio writes to its sockets without MSG_NOSIGNAL.
    ScanPlutoTask::ignore_sigpipe();

    if (const std::optional<int> answered = CommandLine::answer_without_display(argc, argv))
        return *answered;
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glintwave"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLINTWAVE_VERSION));
    // The window's Wayland app id: the desktop shell finds the launcher and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.glintwave.Glintwave"));
    const CommandLine args = CommandLine::parse(QCoreApplication::arguments(), QDir::currentPath());
    if (args.action != CommandLine::Action::Run) {
        std::fputs(args.text.toLocal8Bit().constData(), args.exit_code == 0 ? stdout : stderr);
        return args.exit_code;
    }
    register_meta_types();
    // A logout or Ctrl+C quits like Escape does, so the settings are saved.
    SignalQuitter signal_quitter;

    Config& cfg = config();
    const Places places =
        Places::choose(startup::base_dir(qEnvironmentVariable("APPIMAGE"), QCoreApplication::applicationFilePath()),
                       Places::system_prefixes(), &Places::writable);
    places.log();
    // A directory that cannot be made does not stop the start. The errors are logged now and kept
    // for the status bar, which exists only once the window does.
    const QStringList place_errors = places.create();
    for (const QString& error : place_errors)
        qCritical().noquote() << "ERROR" << error;
    cfg.base_dir = places.settings_dir;
    cfg.cache_dir = places.cache_dir;
    cfg.data_dir = places.data_dir;
    cfg.record_dir = places.record_dir();
    // Set before load() so that it serves as the fallback when the file has no initial_dir.
    cfg.initial_dir = cfg.record_dir;
    cfg.load(cfg.settings_path());
    // Applied after load(), which would otherwise overwrite the recording's source and name with
    // the stored ones.
    const StartFile start_file(args.file);
    start_file.apply(cfg);

    // The lambda may hold a reference because cfg is the static instance, which outlives the
    // application object.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&cfg] { cfg.save(); }, Qt::DirectConnection);

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    qDebug() << "theme:" << cfg.theme;
    QApplication::setPalette(startup::theme_palette(cfg.theme));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.png")));

    // Declared outside the try block so that the model outlives it.
    std::unique_ptr<Model> model;
    try {
        model = std::make_unique<Model>();
    } catch (const std::exception& e) {
        // Without its colour map the display cannot work; say why and leave.
        startup::report_start_failure(QString::fromUtf8(e.what()), startup::interactive());
        return 1;
    }
    auto window = std::make_unique<MainWindow>(model.get());
    start_file.connect(model.get(), window.get(), place_errors);
    window->setWindowTitle(QStringLiteral("%1 %2").arg(QStringLiteral("glintwave"), QStringLiteral(GLINTWAVE_VERSION)));
    if (cfg.maximized)
        window->showMaximized();
    else
        window->show();

    const int result = app.exec();
    // The window holds a plain pointer to the model, so it goes first. Both go while the
    // QApplication still exists, as widgets require.
    window.reset();
    model.reset();
    return result;
}
