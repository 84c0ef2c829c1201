/*
 * Joins the row producer, the waterfall widget, the menus and the saved settings. Menu actions and
 * the W key end in the setters, which write the setting, announce it only when it changed, and
 * pass it to the producer if there is one. Rows flow on draw ticks: draw_tick() takes the pending
 * batch and hands it to the widget, sizing the history first when its width or capacity does not
 * fit. The show action's checked state is the one record of whether the pane is shown, and
 * split_placed tells whether the saved height has been applied to a window on screen.
 */
#include "ui/waterfall_pane.h"

#include "app/config.h"
#include "core/exception.h"
#include "dsp/color_map.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "ui/graph_widget.h"
#include "ui/key_filter.h"
#include "ui/waterfall_widget.h"

#include <QActionGroup>
#include <QCursor>
#include <QDebug>
#include <QEvent>
#include <QMenu>
#include <QSplitter>

#include <cmath>

WaterfallPane::WaterfallPane(QWidget* parent, Model* model, GraphWidget* graph, QMenu* view_menu)
    : QObject(parent), model(model), graph(graph)
{
    splitter_ = new QSplitter(Qt::Vertical, parent);
    splitter_->setObjectName(QStringLiteral("display_splitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(4);
    splitter_->addWidget(graph);
    widget_ = new WaterfallWidget(splitter_, model);
    widget_->setObjectName(QStringLiteral("waterfall"));
    // Both panes use the graph's own axis, so a frequency has the same x in each.
    widget_->set_axis_source([graph] { return graph->axis(); });
    splitter_->addWidget(widget_);
    // The graph absorbs changes in window height while the waterfall keeps its own.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->installEventFilter(this);
    // QSplitter emits this when a handle is moved, not from setSizes(), so place_split() does not
    // write its clamped height back to the settings.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        if (widget_->isVisible() && config().waterfall_height != widget_->height()) {
            config().waterfall_height = widget_->height();
            emit config().changed();
        }
    });

    show_action_ = new QAction(QStringLiteral("&Waterfall"), this);
    show_action_->setObjectName(QStringLiteral("waterfall_action"));
    show_action_->setCheckable(true);
    show_action_->setShortcut(QKeySequence(Qt::Key_W));
    // triggered, unlike toggled, is not emitted by setChecked(), so the setChecked() call inside
    // set_shown() does not call it again.
    connect(show_action_, &QAction::triggered, this, [this](bool checked) { set_shown(checked); });
    view_menu->addAction(show_action_);

    speed_menu_ = view_menu->addMenu(QStringLiteral("Waterfall S&peed"));
    speed_menu_->setObjectName(QStringLiteral("waterfall_speed_menu"));
    auto* speed_group = new QActionGroup(this);
    for (const double rate : speeds) {
        QAction* action = speed_menu_->addAction(QStringLiteral("%1 rows/s").arg(rate));
        action->setCheckable(true);
        action->setData(rate);
        action->setChecked(double(config().waterfall_rate) == rate);
        speed_group->addAction(action);
        connect(action, &QAction::triggered, this, [this, rate] { set_rate(rate); });
    }

    colour_menu_ = view_menu->addMenu(QStringLiteral("&Colour map"));
    colour_menu_->setObjectName(QStringLiteral("colour_map_menu"));
    auto* colour_group = new QActionGroup(this);
    for (const QString& name : ColorMap::available()) {
        QAction* action = colour_menu_->addAction(name);
        action->setCheckable(true);
        action->setData(name);
        action->setChecked(name == config().cmap);
        colour_group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { set_colour_map(name); });
    }

    connect(&model->key_filter(), &KeyFilter::key_pressed, this, [this](Qt::Key key, bool auto_repeat) {
        // Ignoring auto-repeat keeps a held key from switching the pane on and off; trigger()
        // flips the check mark and so reaches set_shown().
        if (key == Qt::Key_W && !auto_repeat)
            show_action_->trigger();
    });
    connect(model, &Model::started, this, &WaterfallPane::run_started);
    connect(model, &Model::band_changed, widget_, &WaterfallWidget::band_changed);

    // The saved state is applied directly, without set_shown(): nothing has to be saved, and
    // run_started() sets up the producer when a run begins.
    const bool shown = config().waterfall;
    show_action_->setChecked(shown);
    widget_->setVisible(shown);
}

bool WaterfallPane::shown() const
{
    return show_action_->isChecked();
}

WaterfallRows* WaterfallPane::producer() const
{
    SpecTask* spec = model->spec_task();
    return spec ? spec->waterfall() : nullptr;
}

void WaterfallPane::run_started()
{
    if (WaterfallRows* rows = producer()) {
        rows->set_rate(double(config().waterfall_rate));
        rows->set_enabled(shown());
        // A hidden waterfall holds no history; showing it sizes one (draw_tick).
        if (shown())
            widget_->reset(rows->width(), config().waterfall_rows);
    }
    // The differences in fill_statistics() count from zero again, and starting the timer is what
    // first allows a measurement.
    last_made = last_skipped = 0;
    rows_rate = skipped_percent = 0;
    rate_timer.start();
}

void WaterfallPane::set_shown(bool shown)
{
    // Set first because shown() reads the action, and callers other than the menu have not changed
    // it yet.
    show_action_->setChecked(shown);
    if (config().waterfall != shown) {
        config().waterfall = shown;
        emit config().changed();
    }
    if (WaterfallRows* rows = producer()) {
        rows->set_enabled(shown);
        // Rows still waiting from before the switch are discarded, so a pane shown again does not
        // begin with leftovers.
        rows->drop_pending();
    }
    if (!shown) {
        widget_->release();
        // draw_tick() stops syncing the cursor once the pane is hidden, so a line left in the
        // graph would stay there.
        graph->set_foreign_cursor(std::nullopt);
    }
    widget_->setVisible(shown);
    if (shown)
        place_split();
}

void WaterfallPane::set_rate(double rows_per_second)
{
    // Narrowed to float before the comparisons because the setting is a float; the menu's
    // whole-number rates convert exactly, so == finds them. A rate between two entries leaves none
    // checked.
    const float rate = float(std::clamp(rows_per_second, WaterfallRows::min_rate, WaterfallRows::max_rate));
    if (config().waterfall_rate != rate) {
        config().waterfall_rate = rate;
        emit config().changed();
    }
    for (QAction* action : speed_menu_->actions())
        action->setChecked(action->data().toDouble() == double(rate));
    if (WaterfallRows* rows = producer())
        rows->set_rate(double(rate));
}

void WaterfallPane::set_colour_map(const QString& name)
{
    // Loading comes first: if it throws, the saved name and the drawn colours are left as they
    // were.
    try {
        model->color_map().load_setting(name);
    } catch (const Exception& e) {
        qWarning().noquote() << "colour map:" << e.message();
        return;
    }
    qDebug() << "color map:" << name;
    if (config().cmap != name) {
        config().cmap = name;
        emit config().changed();
    }
    for (QAction* action : colour_menu_->actions())
        action->setChecked(action->data().toString() == name);
    widget_->recolour();
    graph->set_dirty();
}

void WaterfallPane::place_split()
{
    const int total = splitter_->height();
    // Without a height there is nothing to divide, and split_placed stays false so that a later
    // resize or tick tries again.
    if (total <= 0)
        return;
    // Until the window is on screen its layout may still hand the splitter a provisional size.
    split_placed = splitter_->window()->isVisible();
    const int saved = config().waterfall_height;
    // With 600 pixels and no saved height the waterfall gets 200, the handle 4 and the graph 396.
    // A saved 580 is cut to 536. The inner max keeps the upper bound at 32 or more, which is the
    // widget's minimum height, because std::clamp needs its bounds in order.
    const int h = std::clamp(saved > 0 ? saved : total / 3, widget_->minimumHeight(), std::max(total - 64, 32));
    splitter_->setSizes({total - h - splitter_->handleWidth(), h});
}

bool WaterfallPane::eventFilter(QObject* watched, QEvent* event)
{
    // The saved height can only be placed once the splitter has its first real size.
    if (watched == splitter_ && event->type() == QEvent::Resize && !split_placed && widget_->isVisible())
        place_split();
    return QObject::eventFilter(watched, event);
}

// Polls the global pointer instead of relying on mouse events, and gives each pane the x of a
// pointer that is over the other one. The x is passed on unchanged since the panes are stacked and
// share an axis.
void WaterfallPane::sync_cursor()
{
    const QPoint pos = QCursor::pos();
    const QPoint in_graph = graph->mapFromGlobal(pos);
    const QPoint in_waterfall = widget_->mapFromGlobal(pos);
    const bool over_graph = graph->rect().contains(in_graph);
    const bool over_waterfall = widget_->isVisible() && widget_->rect().contains(in_waterfall);
    graph->set_foreign_cursor(over_waterfall ? std::optional<double>(in_waterfall.x()) : std::nullopt);
    widget_->set_foreign_cursor(over_graph ? std::optional<double>(in_graph.x()) : std::nullopt);
}

void WaterfallPane::draw_tick()
{
    if (!shown())
        return;
    if (!split_placed)
        place_split();
    // Runs before the running check so the shared cursor line also works while the model is
    // stopped.
    sync_cursor();
    if (!model->running())
        return;
    if (WaterfallRows* rows = producer()) {
        if (model->paused()) {
            // The picture stands still; rows made meanwhile are not skipped by a slow display.
            rows->drop_pending();
            return;
        }
        // Capacity is zero after release(), so this sizes the history on the first tick after the
        // pane is shown; a new row width also starts it afresh, as add_rows() ignores batches of
        // another width.
        if (widget_->history().width() != rows->width() || widget_->history().capacity() == 0)
            widget_->reset(rows->width(), config().waterfall_rows);
        rows->take(batch);
        if (!batch.rows.empty())
            widget_->add_rows(batch);
    }
}

void WaterfallPane::fill_statistics(Statistics& stats, bool measure)
{
    WaterfallRows* rows = producer();
    stats.waterfall_valid = shown() && rows;
    if (!rows)
        return;
    // Between measurements the last figures are repeated. For example, 150 new rows with 30
    // skipped in 0.5 s give 300 rows/s and 20 %.
    if (measure && rate_timer.isValid()) {
        const double seconds = double(rate_timer.restart()) * 1e-3;
        const std::uint64_t made = rows->rows_made(), skipped = rows->rows_skipped();
        const std::uint64_t new_made = made - last_made, new_skipped = skipped - last_skipped;
        last_made = made;
        last_skipped = skipped;
        if (seconds > 0) {
            rows_rate = float(double(new_made) / seconds);
            // With no new rows the share is set to 0 instead of dividing by zero.
            skipped_percent = new_made > 0 ? float(100.0 * double(new_skipped) / double(new_made)) : 0.0f;
        }
    }
    stats.waterfall_rows_rate = rows_rate;
    stats.waterfall_skipped_percent = skipped_percent;
}
