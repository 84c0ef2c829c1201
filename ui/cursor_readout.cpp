/*
 * Looks up what the frame shows at one pixel and formats it as text. The at method converts the
 * pixel to a level, to trace values through level_in_column and to a heat cell, whose heat density
 * turns into a share of hits; text then prints the values that are present. The bin-to-column map
 * is kept between calls and rebuilt when the heat's bin count or width changes, so at modifies the
 * object while the other methods are static.
 */
#include "ui/cursor_readout.h"

#include <algorithm>
#include <cmath>

std::optional<float> CursorReadout::level_in_column(const std::vector<float>& values, double x_origin,
                                                    double bin_step, int pixel_x)
{
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (values.empty() || !(bin_step > 0))
        return std::nullopt;
    const double last = double(values.size() - 1);
    // Bins k with x_origin + k × step in [pixel_x, pixel_x + 1).
    const double first_k = std::ceil((pixel_x - x_origin) / bin_step);
    // The end is exclusive, so neighbouring columns share no bin. With origin 0 and step 0.25,
    // pixel 3 gives 12 and 16, bins 12 to 15. With step 4 both are 1: no bin starts in the column,
    // and the nearest, round(0.875) = 1, is used below.
    const double end_k = std::ceil((pixel_x + 1 - x_origin) / bin_step);
    if (first_k < end_k && end_k - 1 >= 0 && first_k <= last) {
        // A column partly beyond the spectrum keeps just the bins that exist.
        const auto k0 = std::size_t(std::max(first_k, 0.0));
        const auto k1 = std::size_t(std::min(end_k - 1, last));
        return *std::max_element(values.begin() + std::ptrdiff_t(k0), values.begin() + std::ptrdiff_t(k1) + 1);
    }
    const double nearest = std::clamp(std::round((pixel_x + 0.5 - x_origin) / bin_step), 0.0, last);
    return values[std::size_t(nearest)];
}

double CursorReadout::density(float h, float rise_frames, float fade_frames, int bins_in_column)
{
    // The negated tests send a NaN heat or fade to 0 as well.
    if (!(h > 0) || !(fade_frames > 0) || bins_in_column < 1)
        return 0;
    // A full heat would divide by zero below, so it counts as the cap.
    if (!(h < 1))
        return 1;
    // A heat of 0.5 with rise 2 and fade 20 gives 1 × 2 / 20 = 0.1 hits per frame: 10 % for one
    // bin in the column, 5 % for two.
    const double q = double(h) / (1.0 - double(h)) * double(rise_frames) / double(fade_frames);
    return std::min(q / double(bins_in_column), 1.0);
}

CursorReadout::Values CursorReadout::at(const PlotGeometry& geometry, double bin_step, QPoint pixel,
                                        const std::vector<float>* average, const std::vector<float>* hold_max,
                                        const HeatCells* heat, const QRect& glow_target)
{
    Values v;
    // The level whose line would be drawn on this pixel row.
    v.level = geometry.level_at(pixel.y());
    const double x_origin = geometry.plot.left();
    if (average)
        v.average = level_in_column(*average, x_origin, bin_step, pixel.x());
    if (hold_max)
        v.hold_max = level_in_column(*hold_max, x_origin, bin_step, pixel.x());

    if (heat && heat->valid() && glow_target.contains(pixel)) {
        // The cell the frame shows at this pixel (FrameComposer's nearest pixel centres, mirrored).
        const int w = heat->width;
        const int h = heat->height;
        // Half a pixel is added to sample at the pixel's centre: 50 cells over 100 pixels put
        // pixel 99 at 49.75, cell 49. Rows count from the bottom, so the topmost pixel reads row h
        // - 1.
        const int column = std::min(w - 1, int((pixel.x() - glow_target.left() + 0.5) * w / glow_target.width()));
        const int row = h - 1 - std::min(h - 1, int((pixel.y() - glow_target.top() + 0.5) * h / glow_target.height()));
        if (columns.bins != heat->bins || int(columns.first_bin.size()) != w + 1)
            columns.map(heat->bins, w);
        const int bins = columns.next_bin[std::size_t(column) + 1] - columns.first_bin[std::size_t(column)];
        // Cells are stored column after column, h to each.
        const float value = heat->values[std::size_t(column) * std::size_t(h) + std::size_t(row)];
        v.density = bins > 0 ? density(value, heat->rise_frames, heat->fade_frames, bins) : 0.0;
    }
    return v;
}

QString CursorReadout::text(const Values& values)
{
    // An empty bin (−inf dB) reads as a dash rather than "-inf".
    const auto level = [](double db) {
        return std::isfinite(db) ? QString::asprintf("%.1f дБ", db) : QStringLiteral("— дБ");
    };
    QString text = level(values.level);
    if (values.average)
        text += QStringLiteral("  сред. ") + level(double(*values.average));
    if (values.hold_max)
        text += QStringLiteral("  макс. ") + level(double(*values.hold_max));
    if (values.density) {
        // Tenths below 10 %, where a whole per cent would round most of the map to 0.
        const double percent = *values.density * 100.0;
        // The switch is at 9.95 because one decimal would round that up to 10.0: 9.94 prints as
        // 9.9, 9.95 as 10.
        text += QString::asprintf(percent < 9.95 ? "  плотность %.1f %%" : "  плотность %.0f %%", percent);
    }
    return text;
}

QStringList CursorReadout::range_lines(const ChannelPower& power)
{
    if (power.bins == 0)
        return {};
    return {std::isfinite(power.total_db) ? QString::asprintf("мощность %.1f дБ", power.total_db)
                                          : QStringLiteral("мощность — дБ"),
            QString::asprintf("пик %.3f МГц  %.1f дБ", power.peak_freq * 1e-6, double(power.peak_db))};
}
