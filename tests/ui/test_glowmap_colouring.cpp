// The draw timer's glowmap frame on a real replay: coloured as the formula
// says, only when the map has changed, and, once the pools hold their
// buffers, without one allocation per frame. Every allocation of this test's
// own thread is counted.

#include "ui/glowmap_colouring.h"
#include "ui/heat_cells.h"

#include "dsp/heat_task.h"
#include "sources/sdr_config.h"
#include "ui/glow_colorizer.h"
#include "tests/fakes/fake_hackrf.h"
#include "tests/support/allocation_counter.h"
#include "tests/ui/ui_fixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

class TestGlowmapColouring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void no_allocation_per_frame();
    void unchanged_map_not_coloured_again();
    void nothing_to_draw_while_stopped();

private:
    // Replays a looping tone until the heat task has two jobs behind it.
    bool start_replay();

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
};

void TestGlowmapColouring::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
}

void TestGlowmapColouring::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    model = std::make_unique<Model>();
}

void TestGlowmapColouring::cleanup()
{
    if (model && model->running())
        model->stop();
    model.reset();
}

bool TestGlowmapColouring::start_replay()
{
    const QString path = dir.path() + QStringLiteral("/loop.iqs");
    if (!test_recording::write(path, test_recording::hackrf_header(),
                               {{1700000000000000ull, 2410000000ull}, {1700000000013107ull, 2410000000ull}},
                               [](std::size_t, unsigned char* bytes) { test_recording::hackrf_tone(bytes, 300); }))
        return false;
    model->set_filename(path);
    model->set_source(DataSource::File, DataTransp::File, true);
    model->start(QSize(256, 64));
    if (!model->running())
        return false;
    return QTest::qWaitFor([&] { return model->heat_task() && model->heat_task()->blocks_done.count() > 1; }, 20000);
}

void TestGlowmapColouring::no_allocation_per_frame()
{
    QVERIFY(start_replay());

    GlowmapColouring colouring;
    // The heat task works with its calibrated rise and fade only after the
    // calibration; the first frames fill the pools and build the thresholds.
    const std::uint32_t cold = model->color_map().colors().front();
    const auto lit = [cold](const Vector<std::uint32_t>& image) {
        return image && std::any_of(image.begin(), image.end(), [cold](std::uint32_t pixel) { return pixel != cold; });
    };
    HeatCells heat;
    QVERIFY2(QTest::qWaitFor([&] { return lit(colouring.colour(*model, true, &heat)); }, 20000), "the map never lit");

    // Each image comes with the heat it was coloured from, copied into the same storage.
    const long long before = allocation_counter::thread_count();
    for (int i = 0; i < 20; ++i) {
        Vector<std::uint32_t> image = colouring.colour(*model, true, &heat);
        QVERIFY(image);
        QCOMPARE(image.size(), 256 * 64);
    }
    const long long per_frames = allocation_counter::thread_count() - before;
    const Vector<std::uint32_t> image = colouring.colour(*model, true, &heat);
    QVERIFY(heat.valid());
    QCOMPARE(heat.width, 256);
    QCOMPARE(heat.height, 64);
    QCOMPARE(heat.bins, config().fft_size.load());
    QCOMPARE(heat.rise_frames, model->heat_task()->rise_frames());
    QCOMPARE(heat.fade_frames, model->heat_task()->fade_frames());
    const auto& colors = model->color_map().colors();
    const float curve = model->settings()->curve.load();
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 64; ++y)
            QCOMPARE(image[std::size_t(y * 256 + x)],
                     colors[GlowColorizer::reference_index(heat.values[std::size_t(x * 64 + y)], curve, int(colors.size()))]);
    if (!allocation_counter::counting())
        QSKIP("allocations are not counted in this build");
    QVERIFY2(per_frames == 0, qPrintable(QStringLiteral("%1 allocations in 20 frames").arg(per_frames)));
}

void TestGlowmapColouring::unchanged_map_not_coloured_again()
{
    // The fake receiver's transfers are held: the heat task runs dry.
    std::atomic_bool hold{false};
    fake_hackrf::reset();
    fake_hackrf::set_tone(1e6, 60);
    fake_hackrf::on_transfer([&hold](int) {
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    model->start(QSize(256, 64));
    QVERIFY(model->running());
    QTRY_VERIFY_WITH_TIMEOUT(model->heat_task() && model->heat_task()->blocks_done.count() > 1, 20000);
    hold = true;
    const auto settled = [&] {
        const std::int64_t jobs = model->heat_task()->blocks_done.count();
        QTest::qWait(100);
        return model->heat_task()->blocks_done.count() == jobs;
    };
    QVERIFY2(QTest::qWaitFor(settled, 20000), "the heat task kept working");

    // The frame after the last one coloured at a new count is coloured again
    // (the heat task counts a job just before it publishes the map); then nothing is new.
    GlowmapColouring colouring;
    QVERIFY(colouring.colour(*model));
    QVERIFY(colouring.colour(*model));
    QVERIFY(!colouring.colour(*model));
    QVERIFY(!colouring.colour(*model));

    // Asked again (the display has dropped its image), or on another curve, it colours.
    QVERIFY(colouring.colour(*model, true));
    QVERIFY(!colouring.colour(*model));
    const float curve = model->settings()->curve.load();
    model->settings()->curve = curve == 0.5f ? 0.7f : 0.5f;
    QVERIFY(colouring.colour(*model));
    QVERIFY(!colouring.colour(*model));
    model->settings()->curve = curve;

    // New heat is coloured.
    const std::int64_t jobs = model->heat_task()->blocks_done.count();
    hold = false;
    QVERIFY2(QTest::qWaitFor([&] { return model->heat_task()->blocks_done.count() > jobs; }, 20000),
             "no heat after the transfers went on");
    QVERIFY(colouring.colour(*model));
    model->stop();
    fake_hackrf::on_transfer({});
}

void TestGlowmapColouring::nothing_to_draw_while_stopped()
{
    GlowmapColouring colouring;
    QVERIFY(!colouring.colour(*model));
    QCOMPARE(model->image_pool().allocated(), std::size_t(0));
}

QTEST_MAIN(TestGlowmapColouring)
#include "test_glowmap_colouring.moc"
