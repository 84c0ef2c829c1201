// The frame positions of the spectrum task and the point of intercept they give.

#include "app/config.h"
#include "dsp/frame_grid.h"
#include "dsp/spec_task.h"
#include "sources/sdr_config.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(const DeviceProfile*)

class TestFrameGrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        config().base_dir = dir.path();
        config().fftw_mode = 0;
        config().fft_size = 2048;
    }

    void intercept_data()
    {
        QTest::addColumn<const DeviceProfile*>("profile");
        QTest::addColumn<double>("rate");
        QTest::addColumn<float>("overlap");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("poi_us");

        // Frames tile the 131072-sample blocks: (2048 + 2048 − 1) / 20 MS/s.
        QTest::newRow("HackRF 20 MS/s, overlap 1") << &DeviceProfile::hackrf << 20e6 << 1.0f << 2048 << 64 << 204.75;
        // 65536-sample blocks, frames 512 apart, the last one ending at the block's end; the
        // next block's first frame starts 2048 samples after the last one did:
        // (2048 + 2048 − 1) / 50 MS/s, not the (2048 + 512 − 1) of frames tiling the stream.
        QTest::newRow("Pluto 50 MS/s, overlap 0.25") << &DeviceProfile::pluto << 50e6 << 0.25f << 512 << 125 << 81.9;
        // Frames 4096 apart leave 2048 samples out after each; the block end is no wider.
        QTest::newRow("HackRF 20 MS/s, overlap 2") << &DeviceProfile::hackrf << 20e6 << 2.0f << 4096 << 32 << 307.15;
        // 10 MS/s on the HackRF halves the step: 1024, and the block end again dominates.
        QTest::newRow("HackRF 10 MS/s, overlap 1") << &DeviceProfile::hackrf << 10e6 << 1.0f << 1024 << 127 << 409.5;
        // Frames 2500 apart: the 52nd ends at 129548, the 1524 samples after it are left out, so
        // the next block's first frame starts 3572 after it (3572 + 2048 − 1).
        QTest::newRow("HackRF 20 MS/s, overlap 1.220703125")
            << &DeviceProfile::hackrf << 20e6 << 1.220703125f << 2500 << 52 << (3572.0 + 2048 - 1) / 20;
    }
    void intercept()
    {
        QFETCH(const DeviceProfile*, profile);
        QFETCH(double, rate);
        QFETCH(float, overlap);
        QFETCH(int, step);
        QFETCH(int, frames);
        QFETCH(double, poi_us);

        // The grid as the running task reports it, and the frames it really cuts from a block.
        std::unique_ptr<SDRConfig> settings;
        if (profile == &DeviceProfile::pluto)
            settings = std::make_unique<PlutoConfig>(nullptr);
        else
            settings = std::make_unique<HackRFConfig>(nullptr);
        settings->overlap = overlap;
        settings->sample_rate = rate;
        BufferPool<unsigned char> blocks(profile->block_size);
        BufferPool<float> frame_pool(2048);
        SpecTask task(settings.get(), profile, &frame_pool);
        QCOMPARE(task.frame_grid().intercept_seconds(), 0.0);  // before the run: none
        task.begin();
        const FrameGrid grid = task.frame_grid();
        QCOMPARE(grid.fft_size, 2048);
        QCOMPARE(grid.step, step);
        QCOMPARE(grid.block_samples, profile->block_size / profile->sample_size);
        QCOMPARE(grid.frames_per_block(), frames);

        SpectrumJob job{blocks.acquire(), Band{2.41e9, rate}};
        job.block.set_size(profile->block_size);
        std::memset(job.block.data(), 1, std::size_t(profile->block_size));
        std::vector<SpectrumFrame> cut;
        task.process(job, cut);
        QCOMPARE(std::int64_t(cut.size()), grid.frames_per_block());
        cut.clear();

        QVERIFY2(std::abs(grid.intercept_seconds() * 1e6 - poi_us) < 1e-6,
                 qPrintable(QString::number(grid.intercept_seconds() * 1e6, 'f', 6)));
        task.end();
    }

    void shorter_blocks_data()
    {
        QTest::addColumn<qint64>("block");
        QTest::addColumn<qint64>("gap");
        QTest::newRow("one frame a block") << qint64(3000) << qint64(3000);
        QTest::newRow("a block as long as a frame") << qint64(2048) << qint64(2048);
        QTest::newRow("shorter than a frame: nothing seen") << qint64(2047) << qint64(0);
        QTest::newRow("no blocks") << qint64(0) << qint64(0);
    }
    void shorter_blocks()
    {
        QFETCH(qint64, block);
        QFETCH(qint64, gap);
        const FrameGrid grid{2048, 2048, block, 1e6};
        QCOMPARE(grid.largest_gap(), gap);
        QCOMPARE(grid.intercept_seconds(), gap > 0 ? double(gap + 2047) / 1e6 : 0.0);
    }

    void not_a_grid_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("step");
        QTest::newRow("rate 0") << 0.0 << qint64(512);
        QTest::newRow("rate nan") << std::nan("") << qint64(512);
        QTest::newRow("rate inf") << std::numeric_limits<double>::infinity() << qint64(512);
        QTest::newRow("step 0") << 1e6 << qint64(0);
    }
    void not_a_grid()
    {
        QFETCH(double, rate);
        QFETCH(qint64, step);
        QCOMPARE((FrameGrid{2048, step, 131072, rate}.intercept_seconds()), 0.0);
    }

private:
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestFrameGrid)
#include "test_frame_grid.moc"
