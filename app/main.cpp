#include "app/config.h"
#include "app/signal_quitter.h"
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

#include <memory>

int main(int argc, char* argv[])
{
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{message}"));
    qDebug() << "version:" << GLINTWAVE_VERSION;
    qDebug().noquote() << startup::cpu_model();

    // A network Pluto that vanishes must surface as a refill error, not kill the
    // process: libiio writes to its sockets without MSG_NOSIGNAL.
    ScanPlutoTask::ignore_sigpipe();

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glintwave"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLINTWAVE_VERSION));
    register_meta_types();
    // A logout or Ctrl+C quits like Escape does, so the settings are saved.
    SignalQuitter signal_quitter;

    Config& cfg = config();
    cfg.base_dir = startup::base_dir(qEnvironmentVariable("APPIMAGE"), QCoreApplication::applicationFilePath());
    cfg.record_dir = cfg.base_dir + QStringLiteral("/record");
    if (!QDir().mkpath(cfg.record_dir))
        qWarning() << "Failed to create record directory" << cfg.record_dir;
    cfg.initial_dir = cfg.record_dir;
    cfg.load(cfg.settings_path());

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&cfg] { cfg.save(); }, Qt::DirectConnection);

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    qDebug() << "theme:" << cfg.theme;
    QApplication::setPalette(startup::theme_palette(cfg.theme));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.png")));

    std::unique_ptr<Model> model;
    try {
        model = std::make_unique<Model>();
    } catch (const std::exception& e) {
        // Without its colour map the display cannot work; say why and leave.
        startup::report_start_failure(QString::fromUtf8(e.what()), startup::interactive());
        return 1;
    }
    auto window = std::make_unique<MainWindow>(model.get());
    window->setWindowTitle(QStringLiteral("%1 %2").arg(QStringLiteral("glintwave"), QStringLiteral(GLINTWAVE_VERSION)));
    if (cfg.maximized)
        window->showMaximized();
    else
        window->show();

    const int result = app.exec();
    window.reset();
    model.reset();
    return result;
}
