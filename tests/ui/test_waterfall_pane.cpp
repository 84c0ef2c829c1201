// The waterfall pane in a window: View → Colour map and View → Waterfall, a
// replay through the running Model, paused and resumed, and a live receiver
// (the fake HackRF), whose rows carry the wall clock of the blocks' arrival.

#include "dsp/waterfall_rows.h"
#include "fakes/fake_hackrf.h"
#include "tests/ui/ui_fixture.h"
#include "ui/graph_widget.h"
#include "ui/waterfall_pane.h"
#include "ui/waterfall_widget.h"

#include <QCursor>

#include <chrono>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int widget_width = 1016;

// A fixed format makes whole images comparable with ==, as pause_freezes_the_image() does.
QImage grab(WaterfallWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Unlike the panes, which are built anew in each test, one model serves the whole run. A test that
// changes its source, its colour map or the settings therefore has to leave them usable for the
// next one.
class TestWaterfallPane : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<Model> model;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        ui_fixture::reset_hackrf_settings(dir.path());
        model = std::make_unique<Model>();
        model->set_source(DataSource::HackRF, DataTransp::Usb, true);
        // Keeps the pointer away from the windows, so the grabbed images do not depend on where it
        // happens to rest.
        QCursor::setPos(-1000, -1000);
    }
    void cleanupTestCase() { model.reset(); }

    // View → Colour map switches the map live: the rows are coloured again through it,
    // and the choice is the setting.
    void colour_map_switches_live()
    {
        QWidget window;
        QMenu menu;
        // The window owns the graph as its Qt parent. The pane is declared last on the stack, so
        // it is destroyed before the window, menu and graph it was given.
        auto* graph = new GraphWidget(&window, model.get());
        WaterfallPane pane(&window, model.get(), graph, &menu);
        WaterfallWidget* widget = pane.widget();
        pane.splitter()->resize(widget_width, 900);  // graph and waterfall share the width, and so the axis
        window.resize(widget_width, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        widget->reset(2048, 16);
        WaterfallRows::Batch batch;
        batch.width = 2048;
        batch.values.assign(2048, -55.0f);  // halfway up -100 … -10 dB: colour 1 + 1023
        batch.rows.push_back(WaterfallRowInfo{0, model->band(), 1000});
        widget->add_rows(batch);
        // Reads the model's current map at every call, so the same expression gives the new colour
        // after a switch. The mask drops the alpha byte, which may differ between the map and the
        // grabbed image.
        const auto colour_at_half = [&] { return model->color_map().colors()[1024] & 0xffffffu; };
        QCOMPARE(grab(*widget).pixel(500, 0) & 0xffffffu, colour_at_half());

        auto* colours = menu.findChild<QMenu*>("colour_map_menu");
        QVERIFY(colours);
        QAction* hot = nullptr;
        for (QAction* action : colours->actions())
            if (action->text() == "hot")
                hot = action;
        QVERIFY(hot);
        // Kept for two checks: hot has to give another colour here, or the repaint would prove
        // nothing, and going back to turbo has to restore this one.
        const QRgb turbo_half = colour_at_half();
        hot->trigger();
        QCOMPARE(config().cmap, QString("hot"));
        QVERIFY(hot->isChecked());
        QVERIFY(colour_at_half() != turbo_half);
        // No row was added since the switch, so the new colour can come only from the stored level
        // being coloured again.
        QCOMPARE(grab(*widget).pixel(500, 0) & 0xffffffu, colour_at_half());
        pane.set_colour_map("turbo");
        QCOMPARE(colour_at_half(), turbo_half);
        QCOMPARE(config().cmap, QString("turbo"));
    }

    // View → Waterfall hides the pane and frees its history; the choice is the setting.
    void waterfall_action_shows_and_hides()
    {
        QWidget window;
        QMenu menu;
        auto* graph = new GraphWidget(&window, model.get());
        WaterfallPane pane(&window, model.get(), graph, &menu);
        window.resize(widget_width, 900);
        pane.set_shown(true);
        window.show();
        // Gives the history 2048 * 1024 * 4 bytes, 8 MiB, so that the zero after hiding shows
        // memory being released.
        pane.widget()->reset(2048, 1024);
        QVERIFY(pane.widget()->isVisible());
        QCOMPARE(pane.show_action()->shortcut(), QKeySequence(Qt::Key_W));
        pane.show_action()->trigger();
        QVERIFY(!pane.widget()->isVisible());
        QCOMPARE(config().waterfall, false);
        QCOMPARE(pane.widget()->history().bytes(), std::size_t(0));
        pane.show_action()->trigger();
        QVERIFY(pane.widget()->isVisible());
        QCOMPARE(config().waterfall, true);
    }

    // Live, a row's time is the wall clock at its blocks' arrival: between the start and
    // now, on the row grid, one after the other.
    void live_rows_follow_the_wall_clock()
    {
        const auto wall_us = [] {
            return std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
        };
        fake_hackrf::reset();
        QWidget window;
        QMenu menu;
        auto* graph = new GraphWidget(&window, model.get());
        WaterfallPane pane(&window, model.get(), graph, &menu);
        pane.set_shown(true);
        // 100 rows a second are 1000000 / 100 = 10000 microseconds apart, the interval and time
        // grid checked below.
        pane.set_rate(100);
        pane.splitter()->resize(widget_width, 900);
        window.resize(widget_width, 900);
        window.show();
        model->set_source(DataSource::HackRF, DataTransp::Usb, true);
        const std::int64_t before = wall_us();
        model->start(QSize(2048, 300));
        QElapsedTimer timer;
        timer.start();
        // The test calls draw_tick() itself, and qWait() runs the event loop in between. The 30
        // seconds bound the wait when no rows come, and the size check after the loop then reports
        // it.
        while (pane.widget()->history().size() < 20 && timer.elapsed() < 30000) {
            pane.draw_tick();
            QTest::qWait(30);
        }
        const std::int64_t after = wall_us();
        model->stop();
        const WaterfallHistory& rows = pane.widget()->history();
        QVERIFY2(rows.size() >= 20, "no rows from the live receiver");
        for (int age = 0; age < rows.size(); ++age) {
            const WaterfallRowInfo& info = rows.info(age);
            QCOMPARE(info.interval_us, 10000);
            QCOMPARE(info.time_us % 10000, 0);
            // The lower bound is one interval early because a time on the grid can lie before the
            // start: a run begun at 123456 may have its first row at 120000, which is still above
            // 113456.
            QVERIFY2(info.time_us >= before - 10000 && info.time_us <= after,
                     qPrintable(QString("row at %1, run from %2 to %3").arg(info.time_us).arg(before).arg(after)));
            if (age > 0)
                QVERIFY(info.time_us < rows.info(age - 1).time_us);
        }
    }

    // Pause freezes the pane while the replay goes on; resuming lets rows in again.
    void pause_freezes_the_image()
    {
        const QString path = dir.filePath("pause.iqs");
        std::vector<test_recording::Block> blocks;
        // 40 blocks 13107 microseconds apart span about 0.52 s, room for some 157 rows at 300 a
        // second, well over the 30 waited for.
        for (std::uint64_t i = 0; i < 40; ++i)
            blocks.push_back({1'700'000'000'000'000ull + i * 13107, 2410000000ull});
        // Lives outside the lambda so that the sequence runs on from block to block and the blocks
        // differ. The fixed start value makes the recording the same in every run.
        std::uint32_t state = 1;
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), blocks, [&](std::size_t, unsigned char* data) {
            for (std::size_t k = 0; k < 262144; ++k) {
                state = state * 1664525u + 1013904223u;  // noise, so that rows differ
                // Takes the top byte, as the low bits of such a generator repeat after short
                // periods. The cast comes before the division, so the values run from 0 to 31.
                data[k] = (unsigned char)(state >> 24) / 8;
            }
        }));
        QWidget window;
        QMenu menu;
        auto* graph = new GraphWidget(&window, model.get());
        WaterfallPane pane(&window, model.get(), graph, &menu);
        pane.set_shown(true);
        pane.set_rate(300);
        pane.splitter()->resize(widget_width, 900);
        window.resize(widget_width, 900);
        window.show();
        model->set_filename(path);
        model->set_source(DataSource::File, DataTransp::File, true);
        model->start(QSize(2048, 300));
        // Ticks the pane until the condition holds or the time is up. The condition is asked once
        // more at the end, so success on the last tick still counts.
        const auto tick_until = [&](const std::function<bool()>& done, int ms) {
            QElapsedTimer timer;
            timer.start();
            while (!done() && timer.elapsed() < ms) {
                pane.draw_tick();
                QTest::qWait(30);
            }
            return done();
        };
        QVERIFY2(tick_until([&] { return pane.widget()->history().size() > 30; }, 30000), "no rows arrived");
        model->pause();
        // One tick after the pause comes before the count and the image are taken, so both
        // describe the pane in its paused state.
        pane.draw_tick();
        const int rows = pane.widget()->history().size();
        const QImage frozen = grab(*pane.widget());
        // The condition is never true, so this runs its full 400 ms, ticking the pane up to 14
        // times. The result is of no interest.
        tick_until([] { return false; }, 400);  // the replay goes on meanwhile
        QCOMPARE(pane.widget()->history().size(), rows);
        QCOMPARE(grab(*pane.widget()), frozen);

        model->resume();
        QVERIFY2(tick_until([&] { return pane.widget()->history().size() > rows; }, 30000), "no rows after resuming");
        QVERIFY(grab(*pane.widget()) != frozen);
        model->stop();
        // The model is shared, so it gets back the source that initTestCase() gave it.
        model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    }
};

QTEST_MAIN(TestWaterfallPane)
#include "test_waterfall_pane.moc"
