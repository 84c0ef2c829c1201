/*
 * Provides the actions that fit the level scale to the spectrum, save the displayed frame as an
 * image and export the spectrum. Menus, shortcuts and the model's key filter all lead to the same
 * three actions and their handlers. The two saving handlers take a copy of the data first, then
 * ask for a path through choose, then write. Each handler tells its outcome through report, except
 * that a cancelled dialog ends it silently.
 */
#include "ui/measure_actions.h"

#include "app/config.h"
#include "engine/model.h"
#include "sources/sdr_config.h"
#include "ui/autoscale.h"
#include "ui/frame_export.h"
#include "ui/graph_widget.h"
#include "ui/key_filter.h"
#include "ui/status_bar.h"

#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

MeasureActions::MeasureActions(QWidget* window, Model* model, GraphWidget* graph, StatusBar* status_bar, Menus menus)
    : QObject(window), window(window), model(model), graph(graph), status_bar(status_bar)
{
    autoscale_action_ = new QAction(QStringLiteral("&Autoscale"), this);
    autoscale_action_->setObjectName(QStringLiteral("autoscale_action"));
    autoscale_action_->setShortcut(QKeySequence(Qt::Key_A));
    connect(autoscale_action_, &QAction::triggered, this, &MeasureActions::autoscale);
    save_image_action_ = new QAction(QStringLiteral("Save &image…"), this);
    save_image_action_->setObjectName(QStringLiteral("save_image_action"));
    save_image_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save_image_action_, &QAction::triggered, this, &MeasureActions::save_image);
    export_action_ = new QAction(QStringLiteral("&Export spectrum…"), this);
    export_action_->setObjectName(QStringLiteral("export_spectrum_action"));
    connect(export_action_, &QAction::triggered, this, &MeasureActions::export_spectrum);

    // Either menu may be null, and its entries are then left out. Each insertion goes directly
    // before file_before, so the order is image, export, separator.
    if (menus.file) {
        menus.file->insertAction(menus.file_before, save_image_action_);
        menus.file->insertAction(menus.file_before, export_action_);
        menus.file->insertSeparator(menus.file_before);
    }
    if (menus.view) {
        menus.view->addSeparator();
        menus.view->addAction(autoscale_action_);
    }

    // Auto-repeat is ignored, so holding the key down scales once.
    connect(&model->key_filter(), &KeyFilter::key_pressed, this, [this](Qt::Key key, bool auto_repeat) {
        if (key == Qt::Key_A && !auto_repeat)
            autoscale_action_->trigger();
    });
    connect(&model->key_filter(), &KeyFilter::chord_pressed, this, [this](QKeyCombination chord, bool auto_repeat) {
        if (chord == QKeyCombination(Qt::ControlModifier, Qt::Key_S) && !auto_repeat)
            save_image_action_->trigger();
    });
}

QString MeasureActions::proposed_path(const QString& suffix) const
{
    const QString name = frame_export::default_name(QDateTime::currentDateTime(), model->band().center, suffix);
    return QDir(config().record_dir).filePath(name);
}

void MeasureActions::report(const QString& message, bool error)
{
    status_bar->show_message(message, error ? StatusMessage::Error : StatusMessage::Info);
}

void MeasureActions::autoscale()
{
    const Config& cfg = config();
    const auto [average, hold_max] = graph->spectra();
    SDRConfig* settings = model->settings();
    std::optional<autoscale::Range> range;
    // Range stays empty without device settings or with both curves switched off. A hidden
    // hold-max curve is passed as an empty span, so it cannot stretch the scale.
    if (settings && (cfg.draw_spectrum || cfg.draw_hold_max))
        range = autoscale::range(average, cfg.draw_hold_max ? hold_max : std::span<const float>());
    if (!range) {
        qDebug() << "autoscale: no spectrum on show";
        report(QStringLiteral("Автомасштаб: на экране нет спектра, шкала не изменена"), false);
        return;
    }
    // A range exists only when settings is not null, so the pointer needs no second check from
    // here on.
    qDebug() << "autoscale:" << range->db_min << range->db_max;
    // As a hand-set range: the device's settings, saved with them; the panes follow on their next frame.
    if (settings->db_min.load() != range->db_min || settings->db_max.load() != range->db_max) {
        // Both limits are stored before notify_changed, so whatever it calls finds the new pair.
        // An unchanged range sends no notice.
        settings->db_min = range->db_min;
        settings->db_max = range->db_max;
        settings->notify_changed();
    }
    graph->set_dirty();
    // The message rounds to whole dB, while the settings keep the exact values: -97.6 is shown as
    // -98.
    report(QStringLiteral("Автомасштаб: шкала <b>%1 … %2 дБ</b>")
               .arg(double(range->db_min), 0, 'f', 0)
               .arg(double(range->db_max), 0, 'f', 0),
           false);
}

// A chooser_, when set, takes the place of the file dialog and gets the same caption, proposed
// path and filter. An empty result means cancelled and stays empty. Otherwise a name without a
// suffix gets one: "scan" becomes "scan.png", while "scan.txt" is kept.
QString MeasureActions::choose(const QString& caption, const QString& suffix, const QString& filter)
{
    const QString proposed = proposed_path(suffix);
    QString path = chooser_ ? chooser_(caption, proposed, filter)
                            : QFileDialog::getSaveFileName(window, caption, proposed, filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += suffix;
    return path;
}

void MeasureActions::save_image()
{
    // A resize or new data not composed yet would save a frame of another size or moment.
    graph->refresh();
    if (graph->frame().isNull()) {
        report(QStringLiteral("Нет изображения для сохранения"), false);
        return;
    }
    // The frame as it is now: the display goes on drawing while the dialog is open.
    const QImage frame = graph->frame().copy();
    const QString path = choose(QStringLiteral("Save image"), QStringLiteral(".png"), QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    // An empty string from save_png means success; otherwise it holds the reason.
    const QString error = frame_export::save_png(frame, path);
    if (!error.isEmpty()) {
        qWarning().noquote() << "cannot save image" << path << ":" << error;
        // The message is rich text, so path and reason are escaped to show characters such as <
        // and & as they are. Giving both to one arg call fills them in together, so a "%2" inside
        // the path is not taken for a placeholder.
        report(QStringLiteral("Не удалось сохранить изображение в файл %1: %2")
                   .arg(path.toHtmlEscaped(), error.toHtmlEscaped()),
               true);
        return;
    }
    qDebug().noquote() << "image saved:" << path;
    report(QStringLiteral("Изображение сохранено в файл %1").arg(path.toHtmlEscaped()), false);
}

void MeasureActions::export_spectrum()
{
    const Config& cfg = config();
    const auto [average, hold_max] = graph->spectra();
    if (average.empty() || !(cfg.draw_spectrum || cfg.draw_hold_max)) {
        report(QStringLiteral("Нет спектра для экспорта"), false);
        return;
    }
    // The spectra are views of data that can change while the dialog runs its event loop, so they
    // are copied before it opens.
    const std::vector<float> average_copy(average.begin(), average.end());
    std::vector<float> hold_max_copy;
    // With hold-max hidden the copy stays empty, and the export is handed no values for it.
    if (cfg.draw_hold_max)
        hold_max_copy.assign(hold_max.begin(), hold_max.end());
    // Read together with the copies, so a retune during the dialog cannot pair these levels with
    // other frequencies.
    const Band band = model->band();
    const QString path = choose(QStringLiteral("Export spectrum"), QStringLiteral(".csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    const QString error = frame_export::save_spectrum(path, band, average_copy, hold_max_copy);
    if (!error.isEmpty()) {
        qWarning().noquote() << "cannot export spectrum" << path << ":" << error;
        report(QStringLiteral("Не удалось сохранить спектр в файл %1: %2").arg(path.toHtmlEscaped(), error.toHtmlEscaped()),
               true);
        return;
    }
    qDebug().noquote() << "spectrum exported:" << path;
    // The count is that of the average spectrum. The path goes in last, so a percent sign in it
    // cannot be mistaken for a placeholder.
    report(QStringLiteral("Спектр (<b>%1</b> точек) сохранён в файл %2")
               .arg(average_copy.size())
               .arg(path.toHtmlEscaped()),
           false);
}
