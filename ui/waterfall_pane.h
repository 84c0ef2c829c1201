#pragma once
// The waterfall under the graph: the splitter holding both, the View menu's
// "Waterfall" (key W), "Waterfall Speed" and "Colour map" entries, the hand-off
// of rows from the spectrum task to the widget on each draw tick, and the
// overlay's waterfall figures. Settings: [view] waterfall, waterfall_height,
// waterfall_rate, waterfall_rows; the colour map is [glowmap] cmap.
// A hidden waterfall costs nothing: the producer is off and nothing is drawn.
// GUI thread only.

#include "core/statistics.h"
#include "dsp/waterfall_rows.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>

class GraphWidget;
class Model;
class QAction;
class QMenu;
class QSplitter;
class WaterfallWidget;

class WaterfallPane : public QObject
{
    Q_OBJECT

public:
    static constexpr double speeds[] = {1, 3, 10, 30, 100, 300, 1000};

    // Puts `graph` into a new splitter (parent `parent`) above the waterfall and adds the menu entries.
    WaterfallPane(QWidget* parent, Model* model, GraphWidget* graph, QMenu* view_menu);

    QSplitter* splitter() const { return splitter_; }
    WaterfallWidget* widget() const { return widget_; }
    QAction* show_action() const { return show_action_; }
    bool shown() const;

    // One draw tick: the pending rows to the widget (not while paused), the cursor across both panes.
    void draw_tick();
    // The overlay's waterfall line; the rates are measured when `measure` (once per stat interval).
    void fill_statistics(Statistics& stats, bool measure);

    void set_shown(bool shown);
    void set_rate(double rows_per_second);
    void set_colour_map(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run_started();
    void place_split();
    void sync_cursor();
    WaterfallRows* producer() const;

    Model* model;
    GraphWidget* graph;
    QSplitter* splitter_;
    WaterfallWidget* widget_;
    QAction* show_action_;
    QMenu* speed_menu_;
    QMenu* colour_menu_;
    WaterfallRows::Batch batch;
    bool split_placed = false;

    QElapsedTimer rate_timer;
    std::uint64_t last_made = 0;
    std::uint64_t last_skipped = 0;
    float rows_rate = 0;
    float skipped_percent = 0;
};
