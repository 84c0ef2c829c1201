#pragma once
// The spectrum display: grid, MHz labels, glowmap image, averaged and
// hold-max traces, statistics overlay and cursor readout, composed in one
// off-screen image per paint. GUI thread only; the main window's draw timer
// hands it data and asks for repaints; it never pulls from the workers.

#include "core/buffer_pool.h"
#include "core/statistics.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class Model;

class GraphWidget : public QWidget
{
    Q_OBJECT

public:
    GraphWidget(QWidget* parent, Model* model);
    ~GraphWidget() override;

    // Data from the draw timer.
    void set_spectra(std::vector<float>&& average, std::vector<float>&& hold_max);
    void set_glow_image(Vector<std::uint32_t>&& image);
    // Display toggles and stop clear what they no longer show.
    void clear_spectrum();
    void clear_hold_max();
    void clear_glow_image();
    void set_statistics(const Statistics& statistics, bool valid);
    void clear_statistics();
    // Drops any pan or range interaction (source or file change).
    void leave_range();

    bool dirty() const { return dirty_; }
    void set_dirty() { dirty_ = true; }

    std::int64_t paint_count() const { return paint_count_; }
    // Paint-rate measurement state kept with the widget (updated by the window's draw_stat).
    std::int64_t fps_count = 0;
    std::int64_t fps_time = 0;
    double fps = 0;

public slots:
    void recalc();

private:
    Model* model;
    bool dirty_ = true;
    std::int64_t paint_count_ = 0;
};
