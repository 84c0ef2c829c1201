// The start/stop button as painted: stripe rows and their brightness in each
// state, the focus frame, and the push-button behaviour it keeps.

#include "ui/flag_button.h"

#include <QtTest>

#include <memory>

namespace {

// Drops the alpha byte, so that pixels can be compared with plain 0xRRGGBB values.
QRgb rgb(QRgb pixel) { return pixel & 0xffffffu; }

// Rows of the middle column grouped into runs of one colour.
QList<QPair<QRgb, int>> stripes(const QImage& image)
{
    // A pixel of even slightly different colour starts a new run, so a blended row between two
    // stripes would raise the count above the three that the tests expect.
    QList<QPair<QRgb, int>> runs;
    const int x = image.width() / 2;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb c = rgb(image.pixel(x, y));
        if (runs.isEmpty() || runs.last().first != c)
            runs.append({c, 1});
        else
            ++runs.last().second;
    }
    return runs;
}

}  // namespace

// init() and cleanup() run around every data row, so each starts with a new, unchecked button and
// no state carries over.
class TestFlagButton : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void built_as_checkable_square();
    void stripe_rows_data();
    void stripe_rows();
    void brightness_data();
    void brightness();
    void focus_frame();
    void space_toggles();

private:
    // Paints the button into an image. The fixed format gives all shots the same pixel layout, so
    // they can be compared whole or pixel by pixel.
    QImage shot() { return button->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    std::unique_ptr<QWidget> window;
    // Owned by window as its child, so it is valid only between init() and cleanup().
    FlagButton* button = nullptr;
};

void TestFlagButton::init()
{
    window = std::make_unique<QWidget>();
    button = new FlagButton(window.get());
    button->setGeometry(10, 10, 60, 60);
    window->resize(200, 200);
    window->show();
    // Waits until the window is really on screen; if that fails in init(), Qt Test skips the test
    // function.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestFlagButton::cleanup()
{
    window.reset();
}

void TestFlagButton::built_as_checkable_square()
{
    QVERIFY(button->isCheckable());
    QVERIFY(button->text().isEmpty());
    QCOMPARE(button->minimumSize(), QSize(60, 60));
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
}

// The outer stripes get a third of the height rounded down and the middle one the rest: 62 rows
// give 20, 20 and 62 - 40 = 22.
void TestFlagButton::stripe_rows_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("60 px") << 60 << QList<int>{20, 20, 20};
    QTest::newRow("61 px: the odd row goes to the middle") << 61 << QList<int>{20, 21, 20};
    QTest::newRow("62 px") << 62 << QList<int>{20, 22, 20};
    QTest::newRow("90 px") << 90 << QList<int>{30, 30, 30};
}

void TestFlagButton::stripe_rows()
{
    QFETCH(int, height);
    QFETCH(QList<int>, rows);

    // Checked, because only the running state shows the full colours compared below.
    button->setChecked(true);
    button->resize(80, height);
    const QList<QPair<QRgb, int>> runs = stripes(shot());
    // Also guards the indexing that follows, since a failed check leaves the function.
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].first, 0xffffffu);
    QCOMPARE(runs[1].first, 0x0000ffu);
    QCOMPARE(runs[2].first, 0xff0000u);
    QCOMPARE((QList<int>{runs[0].second, runs[1].second, runs[2].second}), rows);

    // The stripes fill the whole width, edge to edge.
    const QImage image = shot();
    QCOMPARE(rgb(image.pixel(0, 5)), 0xffffffu);
    QCOMPARE(rgb(image.pixel(79, height - 1)), 0xff0000u);
}

void TestFlagButton::brightness_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<int>("darker");  // 100: full colour

    QTest::newRow("running") << true << true << false << 100;
    QTest::newRow("running, under the mouse") << true << true << true << 100;
    QTest::newRow("stopped") << true << false << false << 300;
    QTest::newRow("stopped, under the mouse") << true << false << true << 250;
    QTest::newRow("disabled") << false << false << false << 500;
    // Being disabled outweighs both other states, which alone would give full colour.
    QTest::newRow("disabled, checked and under the mouse") << false << true << true << 500;
}

void TestFlagButton::brightness()
{
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    QFETCH(bool, hovered);
    QFETCH(int, darker);

    button->setChecked(checked);
    button->setEnabled(enabled);
    // Sets the hover state directly, so the result does not depend on where the real mouse pointer
    // is.
    button->setAttribute(Qt::WA_UnderMouse, hovered);
    const QList<QPair<QRgb, int>> runs = stripes(shot());
    QCOMPARE(runs.size(), 3);
    // A factor of 300 divides the brightness by three, so white becomes 85 in each channel. Using
    // the same QColor call for the expected colour avoids rounding differences.
    QCOMPARE(runs[0].first, rgb(QColor(Qt::white).darker(darker).rgb()));
    QCOMPARE(runs[1].first, rgb(QColor(Qt::blue).darker(darker).rgb()));
    QCOMPARE(runs[2].first, rgb(QColor(Qt::red).darker(darker).rgb()));
}

void TestFlagButton::focus_frame()
{
    button->setChecked(true);
    // Taken before the button gets the focus, as the reference for both comparisons below.
    const QImage plain = shot();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The style frames the focus only when it came from the keyboard.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QVERIFY(button->hasFocus());
    const QImage focused = shot();

    // The frame runs along the edges; the stripes inside keep their colours
    // (the style may tint them lightly).
    int changed_edge = 0;
    // Counts the columns where the top or the bottom row has changed. More than 20 of 60 are asked
    // for, not all, so a broken line or rounded corners still count as a frame.
    for (int x = 0; x < 60; ++x)
        changed_edge += focused.pixel(x, 0) != plain.pixel(x, 0) || focused.pixel(x, 59) != plain.pixel(x, 59);
    QVERIFY2(changed_edge > 20, qPrintable(QString::number(changed_edge)));
    const auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40
            && std::abs(qBlue(a) - qBlue(b)) <= 40;
    };
    // The middle rows of the three 20-row stripes, well inside the frame.
    for (int y : {10, 30, 50})
        QVERIFY2(close(focused.pixel(30, y), plain.pixel(30, y)), qPrintable(QString::number(y)));

    button->clearFocus();
    // Losing the focus must restore the picture exactly, without the tolerance allowed above.
    QCOMPARE(shot(), plain);
}

// Turns the button on by keyboard and off again by mouse, so both ways must reach the same checked
// state.
void TestFlagButton::space_toggles()
{
    QSignalSpy spy(button, &QPushButton::toggled);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(spy.count(), 1);
    QVERIFY(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isChecked());
}

// Widgets need a full QApplication, so this test needs a platform that can show windows.
QTEST_MAIN(TestFlagButton)
#include "test_flag_button.moc"
