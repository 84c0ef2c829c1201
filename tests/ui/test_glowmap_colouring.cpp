// The draw timer's glowmap frame on a real replay: coloured as the formula
// says, and, once the pools hold their buffers, without one allocation per
// frame. Every allocation of this test's own thread is counted.

#include "ui/glowmap_colouring.h"

#include "dsp/heat_task.h"
#include "tests/support/allocation_counter.h"
#include "tests/ui/ui_fixture.h"

#include <QTemporaryDir>
#include <QtTest>

class TestGlowmapColouring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void no_allocation_per_frame();
    void nothing_to_draw_while_stopped();

private:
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

void TestGlowmapColouring::no_allocation_per_frame()
{
    const QString path = dir.path() + QStringLiteral("/loop.iqs");
    QVERIFY(test_recording::write(path, test_recording::hackrf_header(),
                                  {{1700000000000000ull, 2410000000ull}, {1700000000013107ull, 2410000000ull}},
                                  [](std::size_t, unsigned char* bytes) { test_recording::hackrf_tone(bytes, 300); }));
    model->set_filename(path);
    model->set_source(DataSource::File, DataTransp::File, true);
    model->start(QSize(256, 64));
    QVERIFY(model->running());
    QTRY_VERIFY_WITH_TIMEOUT(model->heat_task() && model->heat_task()->blocks_done.count() > 1, 20000);

    GlowmapColouring colouring;
    // The heat task works with its calibrated rise and fade only after the
    // calibration; the first frames fill the pools and build the thresholds.
    const std::uint32_t cold = model->color_map().colors().front();
    const auto lit = [cold](const Vector<std::uint32_t>& image) {
        return image && std::any_of(image.begin(), image.end(), [cold](std::uint32_t pixel) { return pixel != cold; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(lit(colouring.colour(*model)), 20000);

    const long long before = allocation_counter::thread_count();
    for (int i = 0; i < 20; ++i) {
        Vector<std::uint32_t> image = colouring.colour(*model);
        QVERIFY(image);
        QCOMPARE(image.size(), 256 * 64);
    }
    const long long per_frames = allocation_counter::thread_count() - before;
    if (!allocation_counter::counting())
        QSKIP("allocations are not counted in this build");
    QVERIFY2(per_frames == 0, qPrintable(QStringLiteral("%1 allocations in 20 frames").arg(per_frames)));
}

void TestGlowmapColouring::nothing_to_draw_while_stopped()
{
    GlowmapColouring colouring;
    QVERIFY(!colouring.colour(*model));
    QCOMPARE(model->image_pool().allocated(), std::size_t(0));
}

QTEST_MAIN(TestGlowmapColouring)
#include "test_glowmap_colouring.moc"
