#pragma once
// What the display reads out beside the cursor while the pointer is over the
// plot: the level at the pointer's height, the averaged and hold-max spectra
// at its pixel column (the highest bin drawn in that column, as the trace
// shows it), and the glowmap density of the cell under it; and, for a
// measured range, the range's power and its highest bin. Everything comes
// from what the widget holds for the frame; nothing is asked of the workers.
//
// Density. The heat task folds each frame into a cell of heat H as
// H ← H·(keep − o) + o, keep = 1 − 1/F, o = q/R for a cell hit q times by the
// frame (R and F: rise and fade in frames; o is capped at 1). Held steady,
// a share q of hits per frame gives H = (q/R) / (1/F + q/R), so
//     q = H / (1 − H) × R / F,
// the hits per frame that, held over the fade time, give the heat shown.
// A frame hits a cell up to once for each bin its column gathers (b bins),
// so the density is q / b: the share of the frames' bin values of that column
// that fell into the cell, which is the share of frames where b = 1 (the
// glowmap at least as wide as the frame). It is given in per cent, capped at
// 100 (a heat still rising after a change can read higher). A changing signal
// reads as the share that, held steady, would give the same heat.
//
// GUI thread only; owned by the GraphWidget.

#include "dsp/bin_columns.h"
#include "dsp/channel_power.h"
#include "ui/heat_cells.h"
#include "ui/plot_geometry.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CursorReadout
{
public:
    struct Values
    {
        double level = 0;                // at the pointer's height
        std::optional<float> average;    // at its column, where the trace is shown
        std::optional<float> hold_max;
        std::optional<double> density;   // 0 … 1, where the glowmap is shown
    };

    // The values at `pixel` (inside geometry.plot); the spectra are those shown (null: not shown),
    // bin k at x = plot.left() + k × bin_step; the heat, if valid, the glowmap's over `glow_target`.
    Values at(const PlotGeometry& geometry, double bin_step, QPoint pixel, const std::vector<float>* average,
              const std::vector<float>* hold_max, const HeatCells* heat, const QRect& glow_target);
    // "-42.5 дБ  сред. -55.1 дБ  макс. -40.2 дБ  плотность 37 %" (tenths of a per cent below 10),
    // leaving out what is not known.
    static QString text(const Values& values);

    // The highest of the bins drawn in pixel column `pixel_x` (the nearest bin where they
    // are sparser than the columns); nullopt for an empty spectrum.
    static std::optional<float> level_in_column(const std::vector<float>& values, double x_origin, double bin_step,
                                                int pixel_x);
    // The density for heat `h` (see above); bins_in_column ≥ 1.
    static double density(float h, float rise_frames, float fade_frames, int bins_in_column);

    // The lines under a range's width: its power and its highest bin; none without bins.
    static QStringList range_lines(const ChannelPower& power);

private:
    BinColumns columns;  // of the heat's last size, for the bins each column gathers
};
