// The waterfall as the user sees it: recordings from iqs-gen go through the
// spectrum maths and the row producer as in a replay, and the grabbed pane is
// read pixel by pixel (levels from the colour map's colours). The pane with a
// running Model is test_waterfall_pane.

#include "ui/waterfall_widget.h"

#include "dsp/spec_task.h"
#include "dsp/waterfall_rows.h"
#include "sources/iq_file.h"
#include "sources/sdr_config.h"
#include "tests/ui/ui_fixture.h"
#include "ui/graph_widget.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numeric>

namespace {

// Width 1016 leaves a plot of 1000 pixels: 20 kHz per pixel at 20 MHz, as in the graph.
constexpr int widget_width = 1016;
constexpr int widget_height = 300;
constexpr double hz_per_pixel = 20e3;
constexpr int label_margin = 80;  // the time labels sit left of this

bool generate(const QString& path, const QStringList& args)
{
    QProcess gen;
    gen.start(QStringLiteral(IQS_GEN_PATH), QStringList{"--output", path, "--force"} + args);
    if (!gen.waitForFinished(60000) || gen.exitCode() != 0) {
        qWarning() << "iqs-gen failed:" << gen.readAllStandardError();
        return false;
    }
    return true;
}

// Every block of a recording through the spectrum maths and the row producer, as the
// spectrum thread does it, and the rows into the widget as the draw timer would.
bool replay_into(const QString& path, WaterfallWidget& widget, double rows_per_second)
{
    QFile file(path);
    FileHeader header;
    read_header(header, file);
    HackRFConfig& settings = config().hackrf;
    settings.overlap = 1.0f;
    BufferPool<float> frames(2048);
    BufferPool<unsigned char> blocks(header.block_size());
    SpecTask task(&settings, &DeviceProfile::hackrf, &frames, double(header.sample_rate()));
    task.begin();
    WaterfallRows rows(2048);
    rows.set_rate(rows_per_second);
    widget.reset(2048, 4096);
    const Band band{header.center(), header.span()};
    const double step_us = 2048 * 1e6 / double(header.sample_rate());
    std::vector<SpectrumFrame> list;
    WaterfallRows::Batch batch;
    QString error;
    bool header_failed = false;
    for (;;) {
        SpectrumJob job{blocks.acquire(), band};
        BlockHeader block;
        if (!read_block(file, header, block, job.block.data(), std::size_t(header.block_size()), error, header_failed))
            break;
        job.time_us = std::int64_t(block.timestamp_us);
        task.process(job, list);
        rows.feed(band, job.time_us, step_us, list);
        rows.take(batch);
        widget.add_rows(batch);
    }
    return rows.rows_skipped() == 0 && widget.history().size() > 0;
}

// Colour-map index of each pixel colour (−1: not a map colour); the waterfall draws entries 1 … N − 1.
QHash<QRgb, int> index_of_colours(const Model& model)
{
    QHash<QRgb, int> index;
    const auto& colors = model.color_map().colors();
    for (int i = int(colors.size()) - 1; i >= 1; --i)
        index[colors[std::size_t(i)] & 0xffffffu] = i;
    return index;
}

QImage grab(WaterfallWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The hottest pixel of a row right of the labels: its x, or −1.
int hottest_x(const QImage& image, int y, const QHash<QRgb, int>& index, int from = label_margin)
{
    int best = -1, best_x = -1;
    for (int x = from; x < image.width() - 8; ++x) {
        const int i = index.value(image.pixel(x, y) & 0xffffffu, -1);
        if (i > best) {
            best = i;
            best_x = x;
        }
    }
    return best_x;
}

}  // namespace

class TestWaterfallWidget : public QObject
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
        QCOMPARE(model->band(), (Band{2410e6, 20e6}));
        QCursor::setPos(-1000, -1000);  // no cursor line over the rows
    }
    void cleanupTestCase() { model.reset(); }

    // A chirp is a straight line whose slope in pixels is its sweep rate: Hz per pixel
    // times rows per second, within 5 %.
    void chirp_draws_its_slope_data()
    {
        QTest::addColumn<QString>("chirp");
        QTest::addColumn<double>("rows_per_second");
        QTest::addColumn<double>("hz_per_second");
        QTest::newRow("16 MHz in 200 ms, 1000 rows/s") << "-8M:8M:-20:200" << 1000.0 << 80e6;
        QTest::newRow("10 MHz in 1 s, 300 rows/s") << "-5M:5M:-20:1000" << 300.0 << 10e6;
        QTest::newRow("4 MHz in 2 s, 100 rows/s") << "-2M:2M:-20:2000" << 100.0 << 2e6;
    }
    void chirp_draws_its_slope()
    {
        QFETCH(QString, chirp);
        QFETCH(double, rows_per_second);
        QFETCH(double, hz_per_second);
        const QString path = dir.filePath("chirp.iqs");
        const double seconds = 1.2 * widget_height / rows_per_second;
        QVERIFY(generate(path, {"--chirp", chirp, "--duration", QString::number(seconds)}));
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        QVERIFY(replay_into(path, widget, rows_per_second));
        const QImage image = grab(widget);
        const auto index = index_of_colours(*model);

        // The longest run of rows whose line moves steadily: one sweep, without its wrap.
        std::vector<std::pair<int, int>> run, best;
        for (int y = 0; y < widget_height; ++y) {
            const int x = hottest_x(image, y, index);
            if (x < 0 || (!run.empty() && std::abs(x - run.back().second) > 60)) {
                if (run.size() > best.size())
                    best = run;
                run.clear();
            }
            if (x >= 0)
                run.emplace_back(y, x);
        }
        if (run.size() > best.size())
            best = run;
        QVERIFY2(best.size() > 50, qPrintable(QString("longest run %1 rows").arg(best.size())));
        // Least squares x = a + b·y; newer rows are higher, so an upward sweep runs up-right.
        double sy = 0, sx = 0, syy = 0, sxy = 0;
        for (const auto& [y, x] : best) {
            sy += y;
            sx += x;
            syy += double(y) * y;
            sxy += double(y) * x;
        }
        const double m = double(best.size());
        const double b = (m * sxy - sy * sx) / (m * syy - sy * sy);
        const double measured = -b * hz_per_pixel * rows_per_second;
        QVERIFY2(std::abs(measured / hz_per_second - 1) < 0.05,
                 qPrintable(QString("sweep %1 Hz/s, expected %2").arg(measured).arg(hz_per_second)));
    }

    // A burst of 5 ms on and 45 ms off draws stripes 50 ms apart, each about 5 ms tall.
    void burst_draws_stripes_of_its_period_data()
    {
        QTest::addColumn<double>("rows_per_second");
        QTest::newRow("1000 rows/s") << 1000.0;
        QTest::newRow("500 rows/s") << 500.0;
    }
    void burst_draws_stripes_of_its_period()
    {
        QFETCH(double, rows_per_second);
        const QString path = dir.filePath("burst.iqs");
        QVERIFY(generate(path, {"--burst", "2M:-20:5:45", "--duration", QString::number(1.2 * widget_height / rows_per_second)}));
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        QVERIFY(replay_into(path, widget, rows_per_second));
        const QImage image = grab(widget);
        const auto index = index_of_colours(*model);
        const int x = int(8 + (2e6 + 10e6) / hz_per_pixel);  // +2 MHz on the plot
        const int colours = model->color_map().size();
        std::vector<bool> on(widget_height);
        for (int y = 0; y < widget_height; ++y)
            on[std::size_t(y)] = index.value(image.pixel(x, y) & 0xffffffu, 0) > colours * 3 / 4;
        // Onsets in time order: an "on" row with an "off" row below it (older).
        std::vector<int> onsets;
        std::vector<int> lengths;
        for (int y = widget_height - 2; y >= 0; --y) {
            if (on[std::size_t(y)] && !on[std::size_t(y + 1)]) {
                onsets.push_back(y);
                int top = y;
                while (top > 0 && on[std::size_t(top - 1)])
                    --top;
                if (top > 0)
                    lengths.push_back(y - top + 1);
            }
        }
        QVERIFY2(onsets.size() >= 4, qPrintable(QString("%1 stripes").arg(onsets.size())));
        const double period_rows = 0.050 * rows_per_second;
        for (std::size_t i = 1; i < onsets.size(); ++i)
            QVERIFY2(std::abs((onsets[i - 1] - onsets[i]) - period_rows) <= 1.0,
                     qPrintable(QString("stripes %1 rows apart, expected %2").arg(onsets[i - 1] - onsets[i]).arg(period_rows)));
        // Peak-hold rows: a burst touches every row it overlaps, never fewer.
        for (const int length : lengths)
            QVERIFY2(length >= 0.005 * rows_per_second && length <= 0.005 * rows_per_second + 2,
                     qPrintable(QString("stripe %1 rows tall").arg(length)));
    }

    // Labels in seconds ago, each on the first row at least that old, thinned to stay
    // apart; after a gap in the rows they go on from the times past it.
    void time_labels_data()
    {
        QTest::addColumn<double>("rows_per_second");
        QTest::addColumn<int>("gap_after");
        QTest::addColumn<QList<int>>("ages");
        QTest::addColumn<QStringList>("texts");
        const QList<int> every_50{50, 100, 150, 200, 250};
        QTest::newRow("100 rows/s") << 100.0 << -1 << every_50 << QStringList{"0.5 с", "1 с", "1.5 с", "2 с", "2.5 с"};
        QTest::newRow("1000 rows/s") << 1000.0 << -1 << every_50
                                     << QStringList{"0.05 с", "0.1 с", "0.15 с", "0.2 с", "0.25 с"};
        QTest::newRow("10 rows/s") << 10.0 << -1 << every_50 << QStringList{"5 с", "10 с", "15 с", "20 с", "25 с"};
        QTest::newRow("10 s gap after a second") << 100.0 << 100 << every_50
                                                 << QStringList{"0.5 с", "11 с", "11.5 с", "12 с", "12.5 с"};
    }
    void time_labels()
    {
        QFETCH(double, rows_per_second);
        QFETCH(int, gap_after);
        QFETCH(QList<int>, ages);
        QFETCH(QStringList, texts);
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        widget.reset(64, 1024);
        const std::int64_t interval = std::llround(1e6 / rows_per_second);
        const int count = 400;
        WaterfallRows::Batch batch;
        batch.width = 64;
        batch.values.assign(std::size_t(64 * count), -50.0f);
        const std::int64_t newest = 1'700'000'000'000'000;
        for (int i = 0; i < count; ++i) {
            const int age = count - 1 - i;  // oldest first
            const std::int64_t gap = gap_after >= 0 && age >= gap_after ? 10'000'000 : 0;
            batch.rows.push_back(WaterfallRowInfo{newest - age * interval - gap, model->band(), interval});
        }
        widget.add_rows(batch);
        const auto labels = widget.time_labels();
        QList<int> got_ages;
        QStringList got_texts;
        for (const auto& [age, text] : labels) {
            got_ages << age;
            got_texts << text;
        }
        QCOMPARE(got_texts, texts);
        QCOMPARE(got_ages, ages);
        // And they are drawn: the label column holds more than the row colour there.
        const QImage image = grab(widget);
        const QRgb row_colour = image.pixel(label_margin + 20, ages.first());
        int other = 0;
        for (int x = 8; x < label_margin; ++x)
            other += image.pixel(x, ages.first()) != row_colour;
        QVERIFY(other > 5);
    }

    // A looped replay starts its clock over: the ages keep running on, one interval a row.
    void looped_replay_keeps_the_ages_running()
    {
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        widget.reset(64, 1024);
        WaterfallRows::Batch pass;
        pass.width = 64;
        pass.values.assign(64 * 100, -50.0f);
        for (int i = 0; i < 100; ++i)
            pass.rows.push_back(WaterfallRowInfo{5'000'000 + i * 10000, model->band(), 10000});
        for (int p = 0; p < 3; ++p)
            widget.add_rows(pass);
        QCOMPARE(widget.history().size(), 300);
        for (int age = 0; age < 300; ++age)
            QCOMPARE(std::llround(widget.seconds_ago(age) * 1e6), std::int64_t(age) * 10000);
    }

    // Rows stay at their frequencies: a retune by Δ moves them by −Δ on the axis;
    // a band with nothing in common clears them.
    void retune_shifts_the_rows_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("shift");  // pixels; INT_MIN: cleared
        QTest::newRow("up 1 MHz") << 1e6 << -50;
        QTest::newRow("down 2.5 MHz") << -2.5e6 << 125;
        QTest::newRow("up 19 MHz, the edges still overlap") << 19e6 << -950;
        QTest::newRow("another band") << 30e6 << INT_MIN;
    }
    void retune_shifts_the_rows()
    {
        QFETCH(double, offset);
        QFETCH(int, shift);
        const Band start{2410e6, 20e6};
        model->tune(start.center, start.span);
        QCOMPARE(model->band(), start);
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        widget.reset(2048, 64);
        WaterfallRows::Batch batch;
        batch.width = 2048;
        batch.values.assign(2048, -90.0f);
        // One hot column; near the top edge where it must still show 19 MHz up.
        const int column = offset > 10e6 ? 2000 : 1024;
        batch.values[std::size_t(column)] = -15.0f;
        batch.rows.push_back(WaterfallRowInfo{0, start, 1000});
        widget.add_rows(batch);
        const auto index = index_of_colours(*model);
        const int x0 = hottest_x(grab(widget), 0, index, 8);
        QVERIFY(x0 > 0);

        model->tune(start.center + offset, 0);
        widget.band_changed();
        if (shift == INT_MIN) {
            QCOMPARE(widget.history().size(), 0);
            const QImage image = grab(widget);
            QCOMPARE(index.value(image.pixel(widget_width / 2, 0) & 0xffffffu, -1), -1);
        } else {
            QCOMPARE(widget.history().size(), 1);
            const int x1 = hottest_x(grab(widget), 0, index, 8);
            QVERIFY2(std::abs(x1 - (x0 + shift)) <= 1, qPrintable(QString("moved from %1 to %2").arg(x0).arg(x1)));
        }
        model->tune(start.center, start.span);
    }

    // The readout names the frequency, the cell's level and its age.
    void readout_names_frequency_level_and_age()
    {
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        widget.reset(2048, 64);
        WaterfallRows::Batch batch;
        batch.width = 2048;
        batch.values.assign(2048 * 3, -70.0f);
        batch.values[2048 * 0 + 1024] = -33.375f;  // the oldest row, two rows down
        for (int i = 0; i < 3; ++i)
            batch.rows.push_back(WaterfallRowInfo{i * 250000, model->band(), 250000});
        widget.add_rows(batch);
        // Pixel 508 is 2410 MHz, column 1024.
        QCOMPARE(widget.readout(QPointF(508, 2.5)), QString("2410.000 МГц  -33.4 дБ  0.50 с назад"));
        QCOMPARE(widget.readout(QPointF(508, 0.5)), QString("2410.000 МГц  -70.0 дБ  0.00 с назад"));
        QCOMPARE(widget.readout(QPointF(508, 10.5)), QString("2410.000 МГц"));  // below the rows
        QCOMPARE(widget.readout(QPointF(2, 0.5)), QString());  // left of the plot
    }

    // A left drag pans like one in the plot: the band follows the pointer.
    void drag_pans()
    {
        model->tune(2410e6, 20e6);
        WaterfallWidget widget(nullptr, model.get());
        widget.resize(widget_width, widget_height);
        const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos) {
            QMouseEvent event(type, pos, widget.mapToGlobal(pos), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(&widget, &event);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPointF(500, 100));
        send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(550, 120));
        QCOMPARE(model->band().center, 2410e6 - 50 * hz_per_pixel);
        send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(400, 120));
        QCOMPARE(model->band().center, 2410e6 + 100 * hz_per_pixel);
        send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(400, 120));
        send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPointF(600, 120));
        QCOMPARE(model->band().center, 2410e6 + 100 * hz_per_pixel);  // released: no more panning
        model->tune(2410e6, 20e6);
    }

};

QTEST_MAIN(TestWaterfallWidget)
#include "test_waterfall_widget.moc"
