// Cost of painting the whole display on the GUI thread with the waterfall:
// a 1920 × 1080 window holding the graph (default 2048 × 300 glowmap, both
// traces, overlay, measured range) and, a third of the height below it, the
// waterfall with a full history, one new row per frame (30 rows/s at 30
// frames/s) coloured into its ring image. --hidden hides the waterfall (the
// graph alone at full height, as before it existed); --rows N takes N rows
// per frame; --pan retunes by a pixel every frame as a drag does (the ring shifted).
//
// bench_waterfall [frames] [--hidden] [--rows N] [--pan] [--save frame.png]

#include "dsp/spec_task.h"
#include "bench/ui/paint_bench.h"
#include "tests/ui/ui_fixture.h"
#include "ui/glow_colorizer.h"
#include "ui/graph_widget.h"
#include "ui/waterfall_pane.h"
#include "ui/waterfall_widget.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The same size goes to run_once and to the colouring in main, which writes glow_w * glow_h =
// 614400 pixels into a pooled image, so these uses must agree.
constexpr int glow_w = 2048;
constexpr int glow_h = 300;

// The same air as bench_graph_paint: a noise floor, a few carriers and a wide channel.
std::vector<float> make_heat()
{
    std::vector<float> heat(std::size_t(glow_w) * glow_h, 0.0f);
    // Fixed seeds, here and in the other generators, give each run the same picture, so timings
    // from different runs can be compared.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int x = 0; x < glow_w; ++x) {
        const bool channel = x > 1200 && x < 1500;
        // Carriers are four columns wide and start at every multiple of 311: 0, 311, 622 and so on
        // up to 1866. The one at 1244 lies inside the wide channel.
        const bool carrier = x % 311 < 4;
        const float floor_row = 55 + 3 * std::sin(x * 0.01f);
        for (int y = 0; y < glow_h; ++y) {
            // A bell curve around floor_row, which wanders between rows 52 and 58. Six rows from
            // the centre the factor is exp(-0.5), about 0.61, so the heat there is near 0.36
            // before noise.
            float v = std::exp(-0.5f * std::pow((y - floor_row) / 6.0f, 2.0f)) * (0.6f + 0.1f * noise(rng));
            if (channel && y > floor_row && y < 150)
                v = std::max(v, 0.25f + 0.05f * noise(rng));
            if (carrier && y > floor_row && y < 230)
                v = std::max(v, 0.4f + 0.1f * noise(rng));
            // Heat is stored column by column: x = 2, y = 5 lands at 2 * 300 + 5 = 605. This is
            // why main has to transpose before it fills the image. Noise can push a value below
            // zero, hence the clamp.
            heat[std::size_t(x) * glow_h + std::size_t(y)] = std::max(v, 0.0f);
        }
    }
    return heat;
}

void spectra(std::vector<float>& average, std::vector<float>& hold_max)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    average.assign(2048, 0);
    hold_max.assign(2048, 0);
    for (int k = 0; k < 2048; ++k) {
        float v = -82 + noise(rng);
        if (k > 1200 && k < 1500)
            v = std::max(v, -62 + noise(rng));
        // A carrier replaces the level instead of taking the larger one, so it also wins at bins
        // 1244 to 1247, where it overlaps the channel.
        if (k % 311 < 4)
            v = -45 + noise(rng);
        average[std::size_t(k)] = v;
        // The hold trace stays at least 6 above the average at each bin, so the two lines never
        // merge.
        hold_max[std::size_t(k)] = v + 6 + std::abs(noise(rng));
    }
}

// One row of the same air, with a hopper somewhere.
void make_row(WaterfallRows::Batch& batch, int n, std::int64_t time_us, Band band, std::mt19937& rng)
{
    std::normal_distribution<float> noise(0.0f, 1.5f);
    batch.width = 2048;
    // All rows share one flat array, row r starting at r * 2048, and rows[r] describes the same
    // row. Both are rebuilt here, so a batch can be reused for another count.
    batch.values.resize(std::size_t(2048) * std::size_t(n));
    batch.rows.clear();
    for (int r = 0; r < n; ++r) {
        float* row = batch.values.data() + std::size_t(r) * 2048;
        // The hopper covers up to five bins around hop: hop = 100 lights bins 98 to 102. At hop =
        // 0 only bins 0 to 2 exist.
        const int hop = int(rng() % 2000);
        for (int k = 0; k < 2048; ++k) {
            float v = -75 + noise(rng);
            if (k > 1200 && k < 1500)
                v = std::max(v, -58 + noise(rng));
            if (k % 311 < 4 || std::abs(k - hop) < 3)
                v = -40 + noise(rng);
            row[k] = v;
        }
        // Rows run from oldest to newest, 33333 us apart: three rows from time T get T, T + 33333
        // and T + 66666.
        batch.rows.push_back(WaterfallRowInfo{time_us + r * 33333, band, 33333});
    }
}

}  // namespace

using paint_bench::mouse;
using paint_bench::process_cpu_ms;

int main(int argc, char** argv)
{
    // QApplication picks its platform plugin while it is constructed, so the default must be in
    // place before that. A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    register_meta_types();
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    int frames = 500;
    int rows_per_frame = 1;
    bool hidden = false, pan = false;
    const char* save = nullptr;
    // An argument that matches no option is read as the frame count. The lower bound of 1 keeps
    // the timing vectors non-empty, which the percentile lookups after the loop rely on.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--save" && i + 1 < argc)
            save = argv[++i];
        else if (arg == "--hidden")
            hidden = true;
        else if (arg == "--pan")
            pan = true;
        else if (arg == "--rows" && i + 1 < argc)
            rows_per_frame = std::max(1, std::atoi(argv[++i]));
        else
            frames = std::max(1, std::atoi(argv[i]));
    }

    // Declared before the model so that it is destroyed after it: the directory and its contents
    // are deleted only once the model is gone.
    QTemporaryDir dir;
    ui_fixture::reset_hackrf_settings(dir.path());
    config().waterfall_height = 0;  // a third of the display
    Model model;
    if (!ui_fixture::run_once(model, QSize(glow_w, glow_h), dir.path())) {
        std::fprintf(stderr, "cannot prepare the model\n");
        return 1;
    }

    // Locals die in reverse order, so the pane goes before the window and both go before the model
    // whose address the pane and the graph were given.
    QWidget window;
    QMenu menu;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* graph = new GraphWidget(&window, &model);
    WaterfallPane pane(&window, &model, graph, &menu);
    layout->addWidget(pane.splitter());
    pane.set_shown(!hidden);
    window.resize(1920, 1080);
    window.show();
    QApplication::processEvents();
    pane.draw_tick();  // places the split once the window is on screen
    QApplication::processEvents();

    Vector<std::uint32_t> image = model.image_pool().acquire();
    {
        // The block frees the heat and both index buffers, about 2.4 MB each, before anything is
        // timed. The order matters: heat becomes palette indices, these are turned from column to
        // row order, and then they are replaced by colours.
        GlowColorizer colorizer;
        const auto heat = make_heat();
        const auto& colors = model.color_map().colors();
        colorizer.prepare(0.5f, int(colors.size()));
        std::vector<std::uint32_t> index(heat.size()), transposed(heat.size());
        colorizer.indices(heat.data(), index.data(), heat.size());
        GlowColorizer::transpose(index.data(), transposed.data(), glow_w, glow_h);
        GlowColorizer::colour(transposed.data(), colors.data(), image.data(), heat.size());
    }
    graph->set_glow_image(std::move(image));
    std::vector<float> average, hold_max;
    spectra(average, hold_max);
    graph->set_spectra(std::move(average), std::move(hold_max));
    Statistics stats;
    stats.cpu_load = 0.42f;
    stats.samples_rate = 20e6f;
    stats.spec_blocks_rate = 152.6f;
    stats.spec_frames_rate = 9765.6f;
    stats.heat_blocks_rate = 152.6f;
    stats.heat_frames_rate = 9765.6f;
    stats.waterfall_valid = !hidden;
    stats.waterfall_rows_rate = 30.0f;
    graph->fps = 30.0;
    graph->set_statistics(stats, true);

    // A right-button drag over 280 pixels leaves the measured range on the graph. As in real Qt
    // input, the move names no changed button but still reports the right one as held, and the
    // release reports none held.
    mouse(*graph, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPointF(1130, 300));
    mouse(*graph, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, QPointF(1410, 300));
    mouse(*graph, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPointF(1410, 300));
    QCursor::setPos(graph->mapToGlobal(QPoint(560, 400)));

    // A full history to start from.
    WaterfallWidget* waterfall = pane.widget();
    // The width must be the 2048 that make_row puts in its batches. One batch of
    // config().waterfall_rows rows then fills the history, so the loop measures the steady state
    // and not a waterfall that is still filling.
    waterfall->reset(2048, config().waterfall_rows);
    std::mt19937 rng(7);
    WaterfallRows::Batch batch;
    std::int64_t t = 1'700'000'000'000'000;
    const Band band = model.band();
    make_row(batch, config().waterfall_rows, t, band, rng);
    // Time moves past the whole history, so the first row of the loop follows the last one here by
    // the usual 33333 us.
    t += 33333 * config().waterfall_rows;
    waterfall->add_rows(batch);
    // Rows made up front: the loop times the GUI thread's work, not the making of test data.
    std::vector<WaterfallRows::Batch> per_frame(64);
    for (auto& b : per_frame)
        make_row(b, rows_per_frame, 0, band, rng);

    // Untimed paints first, so that one-off work in the earliest repaints does not distort the
    // figures.
    for (int i = 0; i < 20; ++i) {
        graph->repaint();
        waterfall->repaint();
    }

    std::vector<double> ms;
    ms.reserve(std::size_t(frames));
    const double cpu0 = process_cpu_ms();
    const auto start = Clock::now();
    // A drag moves the band by whole pixels.
    const double one_pixel = band.span / double(graph->width() - 16);
    std::vector<double> waterfall_ms;
    waterfall_ms.reserve(std::size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        // Even frames use the original centre and odd frames one pixel more. The view therefore
        // moves on each frame after the first, yet never drifts away from the start however many
        // frames run.
        if (pan)
            model.tune(band.center + (i % 2 ? one_pixel : 0), 0);
        pane.draw_tick();
        graph->set_dirty();
        // repaint() paints before it returns, whereas update() would only queue the work and leave
        // it outside the measured interval.
        graph->repaint();
        const auto t1 = Clock::now();
        // The rows after the graph's paint: a repaint flushes every widget waiting for one.
        if (!hidden) {
            WaterfallRows::Batch& b = per_frame[std::size_t(i) % per_frame.size()];
            // Reused batches get fresh times, so time keeps rising from row to row even when the
            // same values come round again.
            for (auto& info : b.rows) {
                info.time_us = t;
                t += 33333;
            }
            waterfall->add_rows(b);
            waterfall->repaint();
        }
        const auto t2 = Clock::now();
        // The first figure covers the whole frame, the second only the part after the graph's
        // paint. With --hidden the second is close to zero.
        ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        waterfall_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = process_cpu_ms() - cpu0;
    std::sort(ms.begin(), ms.end());
    // With 500 sorted frames the median is entry 250 and the 90 % figure entry 450. A single frame
    // gives entry 0 for both.
    const double median = ms[ms.size() / 2];
    const double p90 = ms[ms.size() * 9 / 10];
    std::printf("window 1920x1080, %s: graph %dx%d, waterfall %dx%d, %d row(s)/frame%s: "
                "median %.3f ms/frame, best %.3f ms/frame, 90%% %.3f ms/frame, %d frames\n",
                hidden ? "waterfall hidden" : "waterfall shown", graph->width(), graph->height(),
                hidden ? 0 : waterfall->width(), hidden ? 0 : waterfall->height(), hidden ? 0 : rows_per_frame,
                pan ? ", panning" : "", median, ms.front(), p90, frames);
    // The grab renders the window once more, so it comes after the clocks have been read.
    if (save && !window.grab().save(QString::fromLocal8Bit(save))) {
        std::fprintf(stderr, "cannot save %s\n", save);
        return 1;
    }
    std::sort(waterfall_ms.begin(), waterfall_ms.end());
    std::printf("of which the waterfall (new rows coloured, ring copied, labels, cursor): median %.3f ms, 90%% %.3f ms; "
                "paints: graph %lld, waterfall %lld\n",
                waterfall_ms[waterfall_ms.size() / 2], waterfall_ms[waterfall_ms.size() * 9 / 10],
                (long long)graph->paint_count(), (long long)waterfall->paint_count());
    // Qt's painting threads count too, so the second figure can exceed 1: 3000 ms of CPU time in
    // 1500 ms of wall time prints 2.00 cores.
    std::printf("CPU time of the process while painting: %.3f ms/frame (%.2f cores busy)\n", cpu / frames, cpu / wall);
    // A missed target is only reported: the exit code stays 0 and is 1 only when the model or the
    // saved picture fails.
    std::printf("targets 4 ms median, 6 ms 90 %%: %s\n", median <= 4.0 && p90 <= 6.0 ? "met" : "MISSED");
    return 0;
}
