// Cost of painting one display frame on the GUI thread: a 1920 × 1080 graph
// with the default 2048 × 300 glowmap scaled into the plot, both traces of
// 2048 points, the statistics overlay, the level axis and either a measured
// range with its power (scene "range") or the cursor with its readout of
// level, traces and glowmap density (scene "cursor"), and four markers with
// their labels (not with --no-markers). Each frame goes
// the draw timer's way (new data, refresh(), Qt's paint of the changed
// parts): new traces over an unchanged glowmap, new traces and a new glowmap
// (two maps in turn, as a running heat task changes its noise floor), and,
// for comparison, a repaint of the whole widget as an expose asks for. The
// draw timer ticks every 33 ms and colouring needs its own share, so the
// paint has to stay within 3 ms.
//
// bench_graph_paint [frames] [--scene range|cursor] [--no-markers] [--save frame.png]
//
// It builds against an older tree too (one without the readout), so the same
// scenes can be timed before and after a change.

#include "bench/ui/paint_bench.h"
#include "tests/ui/ui_fixture.h"
#include "ui/glow_colorizer.h"
#include "ui/graph_widget.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTemporaryDir>

#if __has_include("ui/cursor_readout.h")
#define BENCH_READOUT 1
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int glow_w = 2048;
constexpr int glow_h = 300;

// A plausible air: a noise floor, a few carriers and a wide channel, as the
// heat task leaves them (column-major, y = 0 at db_min).
std::vector<float> make_heat(unsigned seed)
{
    std::vector<float> heat(std::size_t(glow_w) * glow_h, 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int x = 0; x < glow_w; ++x) {
        const bool channel = x > 1200 && x < 1500;
        const bool carrier = x % 311 < 4;
        const float floor_row = 55 + 3 * std::sin(x * 0.01f);
        for (int y = 0; y < glow_h; ++y) {
            float v = std::exp(-0.5f * std::pow((y - floor_row) / 6.0f, 2.0f)) * (0.6f + 0.1f * noise(rng));
            if (channel && y > floor_row && y < 150)
                v = std::max(v, 0.25f + 0.05f * noise(rng));
            if (carrier && y > floor_row && y < 230)
                v = std::max(v, 0.4f + 0.1f * noise(rng));
            heat[std::size_t(x) * glow_h + std::size_t(y)] = std::max(v, 0.0f);
        }
    }
    return heat;
}

void colour(const std::vector<float>& heat, const std::vector<std::uint32_t>& colors, std::uint32_t* image)
{
    GlowColorizer colorizer;
    colorizer.prepare(0.5f, int(colors.size()));
    std::vector<std::uint32_t> index(heat.size()), transposed(heat.size());
    colorizer.indices(heat.data(), index.data(), heat.size());
    GlowColorizer::transpose(index.data(), transposed.data(), glow_w, glow_h);
    GlowColorizer::colour(transposed.data(), colors.data(), image, heat.size());
}

void spectra(std::vector<float>& average, std::vector<float>& hold_max, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    average.assign(2048, 0);
    hold_max.assign(2048, 0);
    for (int k = 0; k < 2048; ++k) {
        float v = -82 + noise(rng);
        if (k > 1200 && k < 1500)
            v = std::max(v, -62 + noise(rng));
        if (k % 311 < 4)
            v = -45 + noise(rng);
        average[std::size_t(k)] = v;
        hold_max[std::size_t(k)] = v + 6 + std::abs(noise(rng));
    }
}

// Four markers: marker 1 by peak search, three more double-clicked onto carriers.
void add_markers([[maybe_unused]] GraphWidget& widget)
{
#if __has_include("ui/marker_layer.h")
    widget.markers()->key_pressed(Qt::Key_P, false);
    for (const int bin : {311 * 2, 311 * 4, 311 * 5}) {
        const QPointF at(8 + bin * 1904.0 / 2048, 540);
        paint_bench::mouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        paint_bench::mouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
        paint_bench::mouse(widget, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, at);
        paint_bench::mouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    }
#endif
}

}  // namespace

using paint_bench::mouse;
using paint_bench::process_cpu_ms;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    register_meta_types();
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    int frames = 500;
    const char* save = nullptr;
    std::string scene = "range";
    bool markers = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--save" && i + 1 < argc)
            save = argv[++i];
        else if (std::string(argv[i]) == "--scene" && i + 1 < argc)
            scene = argv[++i];
        else if (std::string(argv[i]) == "--no-markers")
            markers = false;
        else
            frames = std::max(1, std::atoi(argv[i]));
    }
    if (scene != "range" && scene != "cursor") {
        std::fprintf(stderr, "unknown scene %s (range or cursor)\n", scene.c_str());
        return 1;
    }

    QTemporaryDir dir;
    ui_fixture::reset_hackrf_settings(dir.path());
    Model model;
    if (!ui_fixture::run_once(model, QSize(glow_w, glow_h), dir.path())) {
        std::fprintf(stderr, "cannot prepare the model\n");
        return 1;
    }

    GraphWidget widget(nullptr, &model);
    widget.resize(1920, 1080);
    widget.show();
    QApplication::processEvents();

    // Two glowmaps and two pairs of traces, handed over in turn.
    const std::size_t cells = std::size_t(glow_w) * glow_h;
    std::vector<std::uint32_t> maps[2];
    std::vector<float> heats[2];
    for (unsigned i = 0; i < 2; ++i) {
        maps[i].resize(cells);
        heats[i] = make_heat(3 + i);
        colour(heats[i], model.color_map().colors(), maps[i].data());
    }
    // Each map with the heat it was coloured from, as the draw timer hands them over.
    const auto hand_map = [&](int i) {
        Vector<std::uint32_t> image = model.image_pool().acquire();
        std::copy(maps[i].begin(), maps[i].end(), image.data());
#ifdef BENCH_READOUT
        HeatCells& heat = widget.heat_cells();
        heat.values.assign(heats[i].begin(), heats[i].end());
        heat.width = glow_w;
        heat.height = glow_h;
        heat.rise_frames = 0.005f * 9765.6f;
        heat.fade_frames = 0.3f * 9765.6f;
        heat.bins = 2048;
#endif
        widget.set_glow_image(std::move(image));
    };
    std::vector<float> average[2], hold_max[2];
    for (unsigned i = 0; i < 2; ++i)
        spectra(average[i], hold_max[i], 5 + i);
    // set_spectra hands back the storage it held: pass each pair back and forth.
    std::vector<float> spare_average = average[1], spare_hold_max = hold_max[1];
    widget.set_spectra(std::move(average[0]), std::move(hold_max[0]));
    hand_map(0);

    Statistics stats;
    stats.cpu_load = 0.42f;
    stats.samples_rate = 20e6f;
    stats.spec_blocks_rate = 152.6f;
    stats.spec_frames_rate = 9765.6f;
    stats.heat_blocks_rate = 152.6f;
    stats.heat_frames_rate = 9765.6f;
    widget.fps = 30.0;
    widget.set_statistics(stats, true);

    // Before the range: the clicks that place markers would dismiss it.
    if (markers)
        add_markers(widget);
    if (scene == "range") {
        // A measured range over the wide channel, the pointer elsewhere over the plot.
        mouse(widget, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPointF(1130, 500));
        mouse(widget, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, QPointF(1410, 500));
        mouse(widget, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPointF(1410, 500));
        QCursor::setPos(widget.mapToGlobal(QPoint(560, 600)));
    } else {
        // The pointer over a carrier, its readout beside the frequency.
        QCursor::setPos(widget.mapToGlobal(QPoint(1210, 560)));
    }

    for (int i = 0; i < 20; ++i)
        widget.repaint();

    enum Mode { traces, traces_and_glowmap, whole_repaint };
    const char* names[] = {"new traces, same glowmap", "new traces and glowmap", "whole repaint"};
    bool met = true;
    for (const Mode mode : {traces, traces_and_glowmap, whole_repaint}) {
        std::vector<double> ms;
        ms.reserve(std::size_t(frames));
        const std::int64_t paints = widget.paint_count();
        const double cpu0 = process_cpu_ms();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            if (mode != whole_repaint) {
                widget.set_spectra(std::move(spare_average), std::move(spare_hold_max));
                if (mode == traces_and_glowmap)
                    hand_map(i % 2);
            }
            widget.set_dirty();
            const auto t0 = Clock::now();
            if (mode == whole_repaint) {
                widget.repaint();
            } else {
                widget.refresh();
                QCoreApplication::sendPostedEvents();
            }
            const auto t1 = Clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double cpu = process_cpu_ms() - cpu0;
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const double p90 = ms[ms.size() * 9 / 10];
        std::printf("graph paint 1920x1080 (%s), glowmap %dx%d, 2 traces of 2048 points, %s: "
                    "median %.3f ms/frame, best %.3f ms/frame, 90%% %.3f ms/frame (%.0f frames/s), %d frames, "
                    "%lld paints\n",
                    scene.c_str(), glow_w, glow_h, names[mode], median, ms.front(), p90, 1000.0 / median, frames,
                    static_cast<long long>(widget.paint_count() - paints));
        std::printf("  CPU time of the process (GUI thread and Qt's painting threads): %.3f ms/frame "
                    "(%.2f cores busy; the hand-over of the data not counted in the frame times)\n",
                    cpu / frames, cpu / wall);
        if (mode != whole_repaint)
            met = met && median <= 3.0 && p90 <= 4.0;
    }
    // The frame saved is the first data's (the one frame the benchmark showed before it took turns).
    if (save) {
        spectra(spare_average, spare_hold_max, 5);
        widget.set_spectra(std::move(spare_average), std::move(spare_hold_max));
        hand_map(0);
        widget.repaint();
    }
    if (save && !widget.frame().save(QString::fromLocal8Bit(save))) {
        std::fprintf(stderr, "cannot save %s\n", save);
        return 1;
    }
    std::printf("target 3 ms/frame median, 4 ms at the 90th percentile: %s\n", met ? "met" : "MISSED");
    return 0;
}
