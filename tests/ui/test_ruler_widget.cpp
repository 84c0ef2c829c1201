// The frequency ruler as the user sees and uses it: labels are read back
// from the rendered strip by matching glyph shapes, clicks and drags go
// through QTest and retune the real Model.

#include "ui/ruler_widget.h"

#include "fakes/fake_hackrf.h"
#include "tests/ui/ui_fixture.h"

#include <QFontDatabase>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using ui_fixture::rgb;

namespace {

// The ruler's other colours are scaled from this one by lighter() and darker(): the green channel
// 80 becomes 160 for the band (200), 133 for the ticks (darker by 60, which lightens), 208 for
// normal labels (260) and 240 for bold ones (300). The limit of 185 in ink() lies between band and
// labels, so a change here means checking that limit again.
const QColor base(40, 80, 40);
constexpr int ruler_width = 1000;

// Glyph cores: only the label pens are this bright; marker, band and ticks are darker.
bool ink(QRgb pixel) { return qGreen(pixel) > 185; }

// The ink of one label as a tight mask.
struct Mask
{
    QRect box;
    QSet<QPoint> points;  // relative to box.topLeft()
    bool contains(QPoint p) const { return points.contains(p); }
};

// Takes two passes, because the top left corner of the box is not known until the whole area is
// scanned. With relative points, two drawings of the same glyphs compare equal wherever they
// stand. The area includes its right and bottom edge and must lie within the image.
Mask mask_of(const QImage& image, const QRect& area)
{
    Mask mask;
    QList<QPoint> points;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(image.pixel(x, y))) {
                points << QPoint(x, y);
                mask.box |= QRect(x, y, 1, 1);
            }
    for (const QPoint& p : points)
        mask.points.insert(p - mask.box.topLeft());
    return mask;
}

// Shared points divided by the points in either mask: 0 for nothing in common, 1 for identical
// masks. Masks of 100 and 90 points sharing 85 score 85 / (100 + 90 - 85) = 0.81. An empty mask
// scores 0, which also keeps out 0 / 0.
double overlap(const Mask& a, const Mask& b)
{
    if (a.points.isEmpty() || b.points.isEmpty())
        return 0;
    int both = 0;
    for (const QPoint& p : a.points)
        both += b.contains(p);
    return double(both) / (a.points.size() + b.points.size() - both);
}

// One rendering that a word on the ruler is compared with. In the weight the ruler should not use,
// the text carries a suffix, so a match with it never equals an expected label.
struct Candidate
{
    QString text;
    bool bold;
    Mask mask;
};

// Every text the ruler could show, in both weights, on the ruler's own background.
QList<Candidate> candidates()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(20);
    QList<Candidate> list;
    QStringList texts;
    for (int i = 0; i <= 9; ++i) {
        texts << QStringLiteral("%1G").arg(i);
        for (int tenth = 1; tenth <= 9; ++tenth)
            texts << QStringLiteral("%1.%2").arg(i).arg(tenth);
    }
    for (const QString& text : texts) {
        for (bool bold : {false, true}) {
            // Glyphs are placed at fractional positions: keep a few phases of each.
            for (double phase : {0.0, 0.25, 0.5, 0.75}) {
                QImage image(120, 40, QImage::Format_ARGB32);
                image.fill(base);
                QPainter painter(&image);
                font.setWeight(bold ? QFont::Bold : QFont::Normal);
                painter.setFont(font);
                painter.setPen(base.lighter(bold ? 300 : 260));
                painter.drawText(QPointF(10 + phase, 30), text);
                painter.end();
                // Whole GHz are bold, the rest normal; the other weight is a wrong reading.
                const bool right_weight = bold == text.endsWith('G');
                list.append({right_weight ? text : text + " (wrong weight)", bold, mask_of(image, image.rect())});
            }
        }
    }
    return list;
}

struct Label
{
    QString text;
    double center;
};

// Reads the labels left to right: ink columns grouped into words (apart by
// more than `word_gap` blank columns), each matched against the candidates.
QList<Label> read_labels(const QImage& image, int word_gap = 10)
{
    // Built on the first call and kept: 100 texts in two weights and four phases make 800 masks. A
    // local static is also made late enough for the application object to exist, which Qt's fonts
    // need.
    static const QList<Candidate> known = candidates();
    const int rows = image.height() - 3;  // above the tick marks
    QList<QPair<int, int>> words;
    for (int x = 0; x < image.width(); ++x) {
        bool column = false;
        for (int y = 0; y < rows && !column; ++y)
            column = ink(image.pixel(x, y));
        if (!column)
            continue;
        // With a gap of 10 and a word ending at column 50, ink at column 60 still extends it,
        // while ink at 61, after ten blank columns, starts a new one. The blanks inside a label
        // such as 0.5 have to stay below the gap.
        if (words.isEmpty() || x > words.last().second + word_gap)
            words.append({x, x});
        else
            words.last().second = x;
    }
    QList<Label> labels;
    for (const auto& [first, last] : words) {
        const Mask word = mask_of(image, QRect(first, 0, last - first + 1, rows));
        double best = 0;
        QString text;
        for (const Candidate& candidate : known) {
            const double score = overlap(word, candidate.mask);
            if (score > best) {
                best = score;
                text = candidate.text;
            }
        }
        // The centre is midway between the first and last ink column: 100 and 131 give 115.5. A
        // word whose best score is 0.75 or less is kept as a question mark instead of being
        // dropped, so a merged or cut label still shows up in the tests.
        labels.append({best > 0.75 ? text : QStringLiteral("?"), (first + last) / 2.0});
    }
    return labels;
}

}  // namespace

// QtTest runs init() before and cleanup() after every test function and every data row, so no
// retuning carries over to the next. Tests that need the place of a label read it from a rendered
// image and send the mouse events there.
class TestRulerWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fixed_height();
    void labels_for_hackrf();
    void no_scale_before_a_sample_rate();
    void labels_apart_and_whole_data();
    void labels_apart_and_whole();
    void rates_beyond_any_device_data();
    void rates_beyond_any_device();
    void click_outside_marker_data();
    void click_outside_marker();
    void drag_from_marker();
    void drag_after_click();
    void file_source_shows_nothing();
    void paused_presses_ignored();

private:
    // Mouse positions are taken from this image, so its pixels have to coincide with widget
    // coordinates, which holds at a device pixel ratio of 1.
    QImage shot() { return ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    double label_x(const QString& text);
    double hz_per_pixel();
    void show_ruler();

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    std::unique_ptr<RulerWidget> ruler;
};

void TestRulerWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
}

void TestRulerWidget::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    fake_hackrf::reset();
    model = std::make_unique<Model>();
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));
    show_ruler();
}

void TestRulerWidget::show_ruler()
{
    ruler = std::make_unique<RulerWidget>(nullptr, model.get());
    ruler->resize(ruler_width, ruler->height());
    ruler->show();
    QVERIFY(QTest::qWaitForWindowExposed(ruler.get()));
}

void TestRulerWidget::cleanup()
{
    // The ruler was built on a raw pointer to the model, so it goes first. QtTest calls this after
    // a failed test too, when the model may be missing or still running.
    ruler.reset();
    if (model && model->running())
        model->stop();
    model.reset();
}

double TestRulerWidget::label_x(const QString& text)
{
    for (const Label& label : read_labels(shot()))
        if (label.text == text)
            return label.center;
    return -1;
}

// From two labels 7 GHz apart on the rendered ruler.
double TestRulerWidget::hz_per_pixel()
{
    // Labels 900 pixels apart, for example, give 7e9 / 900, about 7.8 MHz per pixel. The long
    // distance keeps the error small: one pixel in 900 is about 0.1 %.
    return 7e9 / (label_x("7G") - label_x("0G"));
}

void TestRulerWidget::fixed_height()
{
    QFont bold = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    bold.setPixelSize(20);
    bold.setWeight(QFont::Bold);
    const double text_height = QFontMetricsF(bold).boundingRect("2.4").height();
    QCOMPARE(ruler->height(), int(std::lround(2 + text_height)) + 4);
    QCOMPARE(ruler->minimumHeight(), ruler->maximumHeight());
}

void TestRulerWidget::labels_for_hackrf()
{
    const QImage image = shot();
    const QList<Label> labels = read_labels(image);
    QStringList texts;
    for (const Label& label : labels)
        texts << label.text;
    QCOMPARE(texts, (QStringList{"0G", "0.5", "1G", "1.5", "2G", "2.5", "3G", "3.5", "4G", "4.5", "5G", "5.5", "6G",
                                 "6.5", "7G"}));

    // Tick marks at the bottom edge every 100 MHz; each label sits on one.
    QList<int> ticks;
    const QRgb tick_rgb = rgb(base.darker(60));
    // A tick can be more than one column wide: the three columns after its first are taken as part
    // of it, so ticks have to stand further apart than that to be counted separately.
    for (int x = 0; x < image.width(); ++x)
        if (rgb(image.pixel(x, image.height() - 1)) == tick_rgb
            && (ticks.isEmpty() || x > ticks.last() + 3))
            ticks << x;
    QVERIFY2(ticks.size() >= 70, qPrintable(QString::number(ticks.size())));
    for (const Label& label : labels) {
        // The list holds the leftmost column of each tick. One is added to come near its middle,
        // and two pixels are allowed for rounding.
        bool on_tick = false;
        for (int x : ticks)
            on_tick |= std::abs(x + 1 - label.center) <= 2;
        QVERIFY2(on_tick, qPrintable(label.text));
    }
    // The first tick (-100 MHz) lies left of the 0G label and has no label of its own.
    QVERIFY(ticks.first() < labels.first().center - 8);
}

void TestRulerWidget::no_scale_before_a_sample_rate()
{
    // The old ruler must go before the assignment below destroys the model it was built on.
    ruler.reset();
    model = std::make_unique<Model>();
    QVERIFY(!model->sample_rate());
    show_ruler();
    QVERIFY(read_labels(shot()).isEmpty());

    // The ruler is not rebuilt here: it has to pick up the scale from the model it already has.
    // The 15 labels are 0 to 7 GHz in steps of 0.5.
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    QCOMPARE(read_labels(shot()).size(), 15);
}

void TestRulerWidget::labels_apart_and_whole_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("width");
    const QList<QPair<DataSource, const char*>> devices{
        {DataSource::HackRF, "HackRF"}, {DataSource::Pluto, "Pluto"}, {DataSource::RtlSdr, "RTL-SDR"}};
    // The ruler beside the side panel: a 600 px window leaves it about 400 px.
    for (const auto& [source, name] : devices)
        for (int width : {160, 250, 330, 400, 480, 550, 640, 800, 1000, 1500})
            QTest::addRow("%s, %d px", name, width) << int(source) << width;
}

void TestRulerWidget::labels_apart_and_whole()
{
    QFETCH(int, source);
    QFETCH(int, width);
    model->set_source(DataSource(source), DataTransp::Usb, true);
    ruler->resize(width, ruler->height());
    const QImage image = shot();
    QCOMPARE(image.width(), width);

    // Labels closer than ten blank columns read as one unknown word.
    const QList<Label> labels = read_labels(image);
    QVERIFY2(labels.size() >= (width >= 250 ? 2 : 1), qPrintable(QString::number(labels.size())));
    QStringList texts;
    for (const Label& label : labels)
        texts << label.text;
    const auto ghz = [](const QString& text) { return text.endsWith('G') ? text.chopped(1).toDouble() : text.toDouble(); };
    for (int i = 0; i < labels.size(); ++i) {
        QVERIFY2(labels[i].text != "?" && !labels[i].text.contains("wrong"), qPrintable(texts.join(' ')));
        // Left to right in rising frequency, evenly spaced.
        if (i > 0)
            QVERIFY2(ghz(labels[i].text) > ghz(labels[i - 1].text), qPrintable(texts.join(' ')));
        // The first two labels set the reference step, so the comparison starts at the third: 0G,
        // 0.5, 1G has the steps 0.5 and 0.5. The tolerance takes up binary rounding of decimal
        // fractions.
        if (i > 1) {
            const double step = ghz(labels[i].text) - ghz(labels[i - 1].text);
            QVERIFY2(std::abs(step - (ghz(labels[1].text) - ghz(labels[0].text))) < 1e-6, qPrintable(texts.join(' ')));
        }
    }
    // No label touches an edge, where it would be cut.
    for (int y = 0; y < image.height() - 3; ++y) {
        QVERIFY2(!ink(image.pixel(0, y)), qPrintable(texts.join(' ')));
        QVERIFY2(!ink(image.pixel(width - 1, y)), qPrintable(texts.join(' ')));
    }
}

void TestRulerWidget::rates_beyond_any_device_data()
{
    QTest::addColumn<double>("rate");
    // At one tick every 100 MHz this would be 1e17 / 1e8, a billion ticks.
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("1e300") << 1e300;
    // Still finite, but doubling it overflows to infinity.
    QTest::newRow("max double") << std::numeric_limits<double>::max();
    QTest::newRow("inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    // Finite and of moderate size, so a check for infinity and NaN alone does not catch it.
    QTest::newRow("-2e10") << -2e10;
}

void TestRulerWidget::rates_beyond_any_device()
{
    QFETCH(double, rate);
    // What a hand-edited settings file can hand the ruler: it must neither hang
    // nor fill memory with ticks, and a press must not retune to a wild frequency.
    model->set_sample_rate(rate);
    const QImage image = shot();
    int ticks = 0;
    const QRgb tick_rgb = rgb(base.darker(60));
    // Counts the left edges of ticks: columns in the tick colour whose left neighbour has another
    // colour, or column 0. A tick several columns wide thus counts once.
    for (int x = 0; x < image.width(); ++x)
        ticks += rgb(image.pixel(x, image.height() - 1)) == tick_rgb
            && (x == 0 || rgb(image.pixel(x - 1, image.height() - 1)) != tick_rgb);
    QVERIFY2(ticks <= ruler_width / 4, qPrintable(QString::number(ticks)));
    for (const Label& label : read_labels(image))
        QVERIFY(label.center >= 0 && label.center < ruler_width);

    QTest::mouseClick(ruler.get(), Qt::LeftButton, {}, QPoint(ruler_width / 2, ruler->height() / 2));
    const double center = model->band().center;
    // An ignored press passes as well, since the 2410 MHz set by init() lies in this range.
    QVERIFY2(std::isfinite(center) && center >= 0 && center <= 7.25e9, qPrintable(QString::number(center)));
}

void TestRulerWidget::click_outside_marker_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<double>("center");
    QTest::newRow("on the 5G label") << "5G" << 5e9;
    QTest::newRow("on the 0.5 label") << "0.5" << 0.5e9;
    QTest::newRow("left margin: clamped to 1 MHz") << "left" << 1e6;
    QTest::newRow("right margin: clamped to 7.2 GHz") << "right" << 7.2e9;
}

void TestRulerWidget::click_outside_marker()
{
    QFETCH(QString, where);
    QFETCH(double, center);

    const double step = hz_per_pixel();
    int x = where == "left" ? 2 : where == "right" ? ruler_width - 2 : int(std::lround(label_x(where)));
    QVERIFY(x > 0);
    QSignalSpy spy(model.get(), &Model::band_changed);
    QTest::mouseClick(ruler.get(), Qt::LeftButton, {}, QPoint(x, ruler->height() / 2));
    // The press retunes, and the release that completes the click must not report a second change.
    QCOMPARE(spy.count(), 1);
    // The click lands on a whole pixel while the label's centre may fall between two, so the
    // result may be off by up to one pixel's worth of frequency.
    QVERIFY2(std::abs(model->band().center - center) <= step,
             qPrintable(QString::number(model->band().center, 'f', 0)));
    QCOMPARE(model->band().span, 20e6);

    // The marker follows the band.
    if (where == "5G") {
        const QImage image = shot();
        const QRgb band_rgb = rgb(base.lighter(200));
        QCOMPARE(rgb(image.pixel(x, 1)), band_rgb);
        // The 2.5 label stands near 2410 MHz, where the marker was before the click, so this
        // checks that the marker has left.
        QVERIFY(rgb(image.pixel(int(label_x("2.5")), 1)) != band_rgb);
    }
}

void TestRulerWidget::drag_from_marker()
{
    // The band (2410 MHz) is drawn in its own colour: find it and press on it.
    const QImage image = shot();
    const QRgb band_rgb = rgb(base.lighter(200));
    int band_x = -1;
    for (int x = 0; x < image.width() && band_x < 0; ++x)
        if (rgb(image.pixel(x, 1)) == band_rgb)
            band_x = x;
    QVERIFY(band_x > 0);
    const double step = hz_per_pixel();

    QSignalSpy spy(model.get(), &Model::band_changed);
    // Ten pixels in from its left edge is still on the marker, where a press takes hold without
    // retuning. Outside the marker the press itself retunes.
    QTest::mousePress(ruler.get(), Qt::LeftButton, {}, QPoint(band_x + 10, 5));
    QCOMPARE(spy.count(), 0);
    QTest::mouseMove(ruler.get(), QPoint(band_x + 30, 5));
    QVERIFY(std::abs(model->band().center - (2410e6 + 20 * step)) < 0.05 * step);
    // The shift counts from the press, not from the last move: band_x + 10 to band_x - 10 is -20
    // pixels, although the pointer has just travelled 40. The 0.05 step allowed covers the error
    // of hz_per_pixel(), about 20 * 0.1 % = 0.02 step.
    QTest::mouseMove(ruler.get(), QPoint(band_x - 10, 5));
    QVERIFY(std::abs(model->band().center - (2410e6 - 20 * step)) < 0.05 * step);
    QTest::mouseRelease(ruler.get(), Qt::LeftButton, {}, QPoint(band_x - 10, 5));

    // Released: moving no longer retunes.
    const double released = model->band().center;
    QTest::mouseMove(ruler.get(), QPoint(band_x + 100, 5));
    QCOMPARE(model->band().center, released);
}

void TestRulerWidget::drag_after_click()
{
    const int x = int(std::lround(label_x("4G")));
    const double step = hz_per_pixel();
    QTest::mousePress(ruler.get(), Qt::LeftButton, {}, QPoint(x, 5));
    // The drag is measured from the centre that the click gave, which may differ from 4 GHz by up
    // to one pixel's worth.
    const double clicked = model->band().center;
    QVERIFY(std::abs(clicked - 4e9) <= step);
    QTest::mouseMove(ruler.get(), QPoint(x + 15, 5));
    QVERIFY(std::abs(model->band().center - (clicked + 15 * step)) < 0.05 * step);
    QTest::mouseRelease(ruler.get(), Qt::LeftButton, {}, QPoint(x + 15, 5));
}

void TestRulerWidget::file_source_shows_nothing()
{
    QVERIFY(test_recording::write(dir.path() + "/file.iqs", test_recording::hackrf_header(), {}));
    model->set_filename(dir.path() + "/file.iqs");
    model->set_source(DataSource::File, DataTransp::File, true);
    const QImage image = shot();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(rgb(image.pixel(x, y)), rgb(base));

    // Created after the source change, so that a signal from the change itself would not be
    // counted.
    QSignalSpy spy(model.get(), &Model::band_changed);
    QTest::mousePress(ruler.get(), Qt::LeftButton, {}, QPoint(700, 5));
    QTest::mouseMove(ruler.get(), QPoint(750, 5));
    QTest::mouseRelease(ruler.get(), Qt::LeftButton, {}, QPoint(750, 5));
    QCOMPARE(spy.count(), 0);
}

void TestRulerWidget::paused_presses_ignored()
{
    const int x4 = int(std::lround(label_x("4G")));
    const int x5 = int(std::lround(label_x("5G")));
    model->start(QSize(64, 30));
    QVERIFY(model->running());

    // A drag begun before the pause goes on retuning until the release.
    QTest::mousePress(ruler.get(), Qt::LeftButton, {}, QPoint(x4, 5));
    const double dragged = model->band().center;
    QVERIFY(std::abs(dragged - 4e9) < 1e7);
    model->pause();
    QVERIFY(model->paused());
    QTest::mouseMove(ruler.get(), QPoint(x4 + 10, 5));
    QVERIFY(model->band().center > dragged);
    QTest::mouseRelease(ruler.get(), Qt::LeftButton, {}, QPoint(x4 + 10, 5));

    const double before = model->band().center;
    // Created after the first drag has ended, so the changes it made do not count. The press on 5G
    // is far from the marker near 4 GHz, where it would retune at once if the model were not
    // paused.
    QSignalSpy spy(model.get(), &Model::band_changed);
    QTest::mousePress(ruler.get(), Qt::LeftButton, {}, QPoint(x5, 5));
    QTest::mouseMove(ruler.get(), QPoint(x5 + 20, 5));
    QTest::mouseRelease(ruler.get(), Qt::LeftButton, {}, QPoint(x5 + 20, 5));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(model->band().center, before);
}

QTEST_MAIN(TestRulerWidget)
#include "test_ruler_widget.moc"
