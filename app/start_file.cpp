/*
 * Takes a recording named at start through three steps: the constructor checks it, apply() copies
 * a good one into the settings, and connect() starts the replay or shows errors after the first
 * enumeration. The path and its error are set only in the constructor, so good() answers the same
 * at each step.
 */
#include "app/start_file.h"

#include "app/config.h"
#include "core/exception.h"
#include "engine/model.h"
#include "sources/replay_file.h"
#include "ui/main_window.h"

#include <QDebug>
#include <QFileInfo>

#include <exception>

StartFile::StartFile(const QString& path) : path_(path)
{
    if (path_.isEmpty())
        return;
    error_ = check(path_);
    if (error_.isEmpty())
        qDebug() << "file from the command line:" << path_;
    else
        qWarning() << "file from the command line not used:" << error_;
}

QString StartFile::check(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return FileNotFoundException(path).message();
    try {
        // A trial opening: the result is dropped, and an exception supplies the error text.
        ReplayFile::open(path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void StartFile::apply(Config& cfg) const
{
    if (!good())
        return;
    cfg.source = DataSource::File;
    cfg.transp = DataTransp::File;
    cfg.filename = path_;
    cfg.initial_dir = QFileInfo(path_).absolutePath();
}

void StartFile::connect(Model* model, MainWindow* window, const QStringList& errors) const
{
    QStringList shown = errors;
    if (!path_.isEmpty() && !error_.isEmpty())
        shown.append(error_);
    // Copied into the lambda with the texts, so the later call does not need this object.
    const bool start = good();
    if (shown.isEmpty() && !start)
        return;
    // Queued, so the window's own first-enumeration step (source, auto start) has run.
    QObject::connect(
        model, &Model::enumerated, window,
        [model, window, shown, start] {
            for (const QString& text : shown)
                window->show_status_message(text.toHtmlEscaped(), StatusMessage::Error);
            // Auto start may already have started the model, so a running one is left alone.
            if (start && !model->running())
                window->start_model();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}
