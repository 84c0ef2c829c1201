// The measuring entries on a live display: Autoscale through the A key sets the
// device's level range from the graph's traces, Save image (Ctrl+S) writes the
// very frame the graph composed, Export spectrum writes its spectra, and each
// says how it went in the status bar. The file dialog is answered by the test.

#include "tests/ui/ui_fixture.h"
#include "ui/graph_widget.h"
#include "ui/key_filter.h"
#include "ui/measure_actions.h"
#include "ui/status_bar.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <vector>

Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Noise from -82 to -78 dB and a tone of -30 dB at bins 1000 … 1009.
std::vector<float> noise_and_tone(float raise = 0)
{
    std::vector<float> v(2048);
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = (k >= 1000 && k < 1010 ? -30.0f : -82.0f + float(k % 5)) + raise;
    return v;
}

}  // namespace

class TestMeasureActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void autoscale_sets_the_device_range_data();
    void autoscale_sets_the_device_range();
    void image_is_the_frame();
    void status_messages_data();
    void status_messages();
    void menu_entries();

private:
    // The newest temporary message in the status bar.
    QLabel* last_message() const;
    void show_spectra(std::vector<float> average, std::vector<float> hold_max);

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    std::unique_ptr<QWidget> window;
    GraphWidget* graph = nullptr;
    StatusBar* status_bar = nullptr;
    QMenu file_menu;
    QMenu view_menu;
    QAction* exit_action = nullptr;
    MeasureActions* actions = nullptr;
    QString proposed;  // what the dialog was last asked to propose
    QString answer;    // what the dialog answers
};

void TestMeasureActions::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
    ui_fixture::reset_hackrf_settings(dir.path());
    config().record_dir = dir.filePath(QStringLiteral("record"));
    QVERIFY(QDir().mkpath(config().record_dir));
    model = std::make_unique<Model>();
    // A finished run leaves the pools sized: the frame can show a glowmap.
    QVERIFY(ui_fixture::run_once(*model, QSize(64, 30), dir.path()));
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));
    QVERIFY(model->settings() == &config().hackrf);
}

void TestMeasureActions::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    // Another range than any autoscale below gives.
    config().hackrf.db_min = -60;
    config().hackrf.db_max = 20;
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    graph = new GraphWidget(window.get(), model.get());
    status_bar = new StatusBar(window.get());
    layout->addWidget(graph, 1);
    layout->addWidget(status_bar);
    exit_action = file_menu.addAction(QStringLiteral("Exit"));
    actions = new MeasureActions(window.get(), model.get(), graph, status_bar, {&file_menu, exit_action, &view_menu});
    actions->set_name_chooser([this](const QString&, const QString& proposal, const QString&) {
        proposed = proposal;
        return answer;
    });
    window->resize(1016, 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMeasureActions::cleanup()
{
    window.reset();
    file_menu.clear();
    view_menu.clear();
    proposed.clear();
    answer.clear();
}

QLabel* TestMeasureActions::last_message() const
{
    const QList<QLabel*> labels = status_bar->findChildren<QLabel*>(QStringLiteral("status_message"));
    return labels.isEmpty() ? nullptr : labels.last();
}

void TestMeasureActions::show_spectra(std::vector<float> average, std::vector<float> hold_max)
{
    graph->set_spectra(std::move(average), std::move(hold_max));
    graph->refresh();
}

void TestMeasureActions::autoscale_sets_the_device_range_data()
{
    QTest::addColumn<std::vector<float>>("average");  // empty: nothing handed to the graph
    QTest::addColumn<std::vector<float>>("hold_max");
    QTest::addColumn<bool>("draw_spectrum");
    QTest::addColumn<bool>("draw_hold_max");
    QTest::addColumn<float>("db_min");
    QTest::addColumn<float>("db_max");
    QTest::addColumn<QString>("message");

    const QString none = QStringLiteral("Автомасштаб: на экране нет спектра, шкала не изменена");
    QTest::newRow("noise + tone") << noise_and_tone() << noise_and_tone(3) << true << true << -100.0f << -10.0f
                                  << "Автомасштаб: шкала <b>-100 … -10 дБ</b>";
    // The averaged trace hidden (the default view): its spectrum still gives the floor.
    QTest::newRow("average trace hidden") << noise_and_tone() << noise_and_tone(3) << false << true << -100.0f
                                          << -10.0f << "Автомасштаб: шкала <b>-100 … -10 дБ</b>";
    QTest::newRow("hold-max off") << noise_and_tone() << noise_and_tone(3) << true << false << -100.0f << -20.0f
                                  << "Автомасштаб: шкала <b>-100 … -20 дБ</b>";
    QTest::newRow("nothing shown") << std::vector<float>() << std::vector<float>() << true << true << -60.0f
                                   << 20.0f << none;
    QTest::newRow("both traces off") << noise_and_tone() << noise_and_tone(3) << false << false << -60.0f << 20.0f
                                     << none;
}

void TestMeasureActions::autoscale_sets_the_device_range()
{
    QFETCH(std::vector<float>, average);
    QFETCH(std::vector<float>, hold_max);
    QFETCH(bool, draw_spectrum);
    QFETCH(bool, draw_hold_max);
    QFETCH(float, db_min);
    QFETCH(float, db_max);
    QFETCH(QString, message);

    config().draw_spectrum = draw_spectrum;
    config().draw_hold_max = draw_hold_max;
    if (!average.empty())
        show_spectra(average, hold_max);
    QSignalSpy changed(&config(), &Config::changed);
    emit model->key_filter().key_pressed(Qt::Key_A, true);  // a repeat acts on nothing
    QVERIFY(!last_message());
    emit model->key_filter().key_pressed(Qt::Key_A, false);

    QCOMPARE(config().hackrf.db_min.load(), db_min);
    QCOMPARE(config().hackrf.db_max.load(), db_max);
    QCOMPARE(changed.count(), db_min != -60.0f ? 1 : 0);  // saved like any hand-set value
    QLabel* label = last_message();
    QVERIFY(label);
    QCOMPARE(label->text(), message);
    // The display takes the new range on its next frame.
    graph->refresh();
    QVERIFY(!graph->dirty());
}

// The PNG holds the frame that went to the screen, pixel for pixel.
void TestMeasureActions::image_is_the_frame()
{
    Vector<std::uint32_t> glow = model->image_pool().acquire();
    QVERIFY(glow.size() > 0);
    for (int i = 0; i < glow.size(); ++i)
        glow[i] = 0xff000000u | (std::uint32_t(i) * 2654435761u);
    graph->set_glow_image(std::move(glow));
    show_spectra(noise_and_tone(), noise_and_tone(3));
    const QImage frame = graph->frame().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!frame.isNull());

    // Typed without its suffix: the dialog's filter adds it.
    answer = dir.filePath(QStringLiteral("frame"));
    emit model->key_filter().chord_pressed(QKeyCombination(Qt::ControlModifier, Qt::Key_S), false);
    QVERIFY(QFileInfo(proposed).absolutePath() == QFileInfo(config().record_dir).absoluteFilePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^glintwave-\\d{8}-\\d{6}-2410\\.000MHz\\.png$"))
                 .match(QFileInfo(proposed).fileName())
                 .hasMatch(),
             qPrintable(proposed));

    const QImage saved(answer + QStringLiteral(".png"));
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), frame.size());
    QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32), frame);
}

void TestMeasureActions::status_messages_data()
{
    QTest::addColumn<bool>("image");     // Save image, else Export spectrum
    QTest::addColumn<QString>("target");  // under the temporary directory; empty: the dialog cancelled
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("message");  // %1: the full path

    for (const bool image : {true, false}) {
        const char* kind = image ? "image" : "spectrum";
        const QString ok = image ? QStringLiteral("Изображение сохранено в файл %1")
                                 : QStringLiteral("Спектр (<b>2048</b> точек) сохранён в файл %1");
        const QString failed = image ? QStringLiteral("Не удалось сохранить изображение в файл %1: ")
                                     : QStringLiteral("Не удалось сохранить спектр в файл %1: ");
        const QString name = image ? QStringLiteral("out.png") : QStringLiteral("out.csv");
        QTest::addRow("%s written", kind) << image << name << false << ok;
        QTest::addRow("%s: & and < in the name", kind) << image << "a&b<c>" + name << false << ok;
        QTest::addRow("%s into a missing directory", kind) << image << "missing/" + name << true << failed;
        // A file where the directory should be: refused whoever runs the test.
        QTest::addRow("%s under a file", kind) << image << "plain/" + name << true << failed;
        QTest::addRow("%s cancelled", kind) << image << QString() << false << QString();
    }
}

void TestMeasureActions::status_messages()
{
    QFETCH(bool, image);
    QFETCH(QString, target);
    QFETCH(bool, error);
    QFETCH(QString, message);

    {
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    show_spectra(noise_and_tone(), noise_and_tone(3));
    const QString path = target.isEmpty() ? QString() : dir.filePath(target);
    answer = path;
    QFile::remove(path);
    if (error)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot ")));
    (image ? actions->save_image_action() : actions->export_action())->trigger();

    QLabel* label = last_message();
    if (message.isEmpty()) {
        QVERIFY(!label);
        return;
    }
    QVERIFY(label);
    const QString expected = message.arg(path.toHtmlEscaped());
    QVERIFY2(error ? label->text().startsWith(expected) && label->text().size() > expected.size()
                   : label->text() == expected,
             qPrintable(label->text()));
    QCOMPARE(ui_fixture::rgb(label->palette().color(QPalette::Window)),
             ui_fixture::rgb(QColor(error ? Qt::red : Qt::yellow)));
    QCOMPARE(QFile::exists(path), !error);
    if (!error)
        QVERIFY(QFileInfo(path).size() > 0);
}

// File: the two entries before Exit; View: Autoscale; the keys shown beside them.
void TestMeasureActions::menu_entries()
{
    const QList<QAction*> file = file_menu.actions();
    QCOMPARE(file.size(), 4);
    QCOMPARE(file[0], actions->save_image_action());
    QCOMPARE(file[1], actions->export_action());
    QVERIFY(file[2]->isSeparator());
    QCOMPARE(file[3], exit_action);
    QVERIFY(view_menu.actions().contains(actions->autoscale_action()));
    QCOMPARE(actions->autoscale_action()->shortcut(), QKeySequence(Qt::Key_A));
    QCOMPARE(actions->save_image_action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));

    // With nothing drawn yet there is nothing to save and no dialog.
    graph->clear_spectrum();
    graph->clear_hold_max();
    actions->export_action()->trigger();
    QVERIFY(proposed.isEmpty());
    QCOMPARE(last_message()->text(), QStringLiteral("Нет спектра для экспорта"));
}

QTEST_MAIN(TestMeasureActions)
#include "test_measure_actions.moc"
