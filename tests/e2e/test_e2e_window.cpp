// The real program in a real X server (Xvfb): a copy of the executable in a
// fresh program directory replays a generated recording by itself; the
// screenshot must show the glowmap, the hold-max trace and the statistics
// overlay; I hides the overlay; Escape quits and the settings file is
// written. The waterfall under it shows the demo's hopper and beacon as
// patterns in time. Under umockdev (this binary runs in umockdev-wrapper and owns the
// testbed, the program inherits the preload) a fake HackRF is plugged in and
// out and the status bar shows the yellow reports. Settings that once crashed or
// froze the program start, are named in the log, and are saved on Escape;
// SIGTERM and SIGINT save them too.

#include "tests/support/loopback_port.h"
#include "core/buffer_pool.h"
#include "sources/iq_file.h"
#include "sources/play_task.h"
#include "tests/monitor/fake_usb_bus.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>

#include "fakes/soapy_fixture/soapy_server.h"
#include <QRegularExpression>
#include <QThread>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int screen_width = 1600;
constexpr int screen_height = 900;

// The environment for the X tools: without the umockdev preload, which is only for the program.
QProcessEnvironment tool_environment(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

QString find_tool(const char* name, const char* package)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        qWarning("%s not found: install the Debian package %s (scripts/install-deps --test)", name, package);
    return path;
}

// Runs a short tool to completion; false (and a warning) on failure.
bool run_tool(const QString& display, const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(tool_environment(display));
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << "failed:" << p.readAllStandardError();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// One Xvfb on a display nobody else uses, ended with the test.
class Xvfb
{
public:
    bool start(const QString& program)
    {
        for (int n = 110 + int(QCoreApplication::applicationPid() % 400); n < 1000; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            display = QStringLiteral(":%1").arg(n);
            process.setProcessEnvironment(tool_environment(display));
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(program, {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("%1x%2x24").arg(screen_width).arg(screen_height),
                                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                    // Holding R must stay one press: on a loaded machine Qt can
                                    // take the server's repeats for fresh presses.
                                    QStringLiteral("-ardelay"), QStringLiteral("10000")});
            if (!process.waitForStarted(5000))
                return false;
            for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
                if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                    return true;
                QTest::qWait(50);
            }
            process.waitForFinished(1000);  // lost a race for the display: try the next
        }
        return false;
    }
    ~Xvfb()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(2000);
        }
    }
    QString display;
    QProcess process;
};

// Pixel classes of the display, chosen so the turbo colour map has none of the pen colours.
bool is_hold_max(QRgb p)  // the red trace, lightened red (255, 77, 77) and its antialiasing
{
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    return r > 200 && g > 40 && g < 130 && b > 40 && b < 130 && std::abs(g - b) < 30;
}
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GLINTWAVE_SLOW_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLINTWAVE_SLOW_BUILD 1
#endif
#ifdef GLINTWAVE_SLOW_BUILD
constexpr bool slow_build = true;
#else
constexpr bool slow_build = false;
#endif

bool is_yellow(QRgb p) { return qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) < 60; }
bool is_red(QRgb p) { return qRed(p) > 230 && qGreen(p) < 40 && qBlue(p) < 40; }
bool is_colourful(QRgb p)  // glowmap cells: saturated colours, neither the trace nor the overlay
{
    const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
    return hi - lo > 80 && !is_hold_max(p) && !is_yellow(p);
}

int count(const QImage& image, const QRect& area, bool (*test)(QRgb))
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            n += test(line[x]);
    }
    return n;
}

}  // namespace

class TestE2eWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void replay_draws_and_escape_quits();
    void waterfall_shows_hopper_and_bursts();
    void peak_search_finds_the_strongest_carrier();
    void settings_read_back_unchanged();
    void hot_plug_reports();
    void network_pluto_live_and_held_r_records();
    void network_pluto_back_on_its_port_resumes();
    void network_rtltcp_tone_and_retune();
    void soapy_device_live_data();
    void soapy_device_live();
    void bad_settings_start_and_save_data();
    void bad_settings_start_and_save();
    void signal_quits_and_saves_data();
    void signal_quits_and_saves();
    void file_argument_replays();
    void missing_file_argument_is_reported();
    void help_and_version_need_no_display_data();
    void help_and_version_need_no_display();
    void read_only_program_directory_uses_standard_places();
    void record_dir_that_cannot_be_made_is_reported();

private:
    // Copies the program into `dir` beside a settings file; starts it on the display with
    // `args`, in a private read-only bind mount of `dir` with `read_only`, with `extra` added to its
    // environment; `prepare` may add to the directory first.
    void start_program(const QString& ini_text, const QStringList& args = {}, bool read_only = false,
                       const QProcessEnvironment& extra = {}, const std::function<void(const QDir&)>& prepare = {});
    bool wait_log(const QString& text, int timeout_ms);
    QImage screenshot(const QString& name);
    // Screenshots until `ready` holds or `timeout_ms` passed; the last one either way.
    QImage screenshot_when(const QString& name, const std::function<bool(const QImage&)>& ready, int timeout_ms = 30000);
    QRect window_rect();
    void quit_with_escape();
    bool press_key(const QString& key);
    QString demo_recording();
    // Replays the demo in a 1600 × 860 window with these extra [view] lines; empty if it did not start.
    QRect replay_demo_wide(const QString& view_lines);

    QString xvfb_program, xdotool, import;
    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> program;
    QByteArray log;
    std::unique_ptr<QTemporaryDir> demo_dir;  // one generated recording for every test that needs one
};

void TestE2eWindow::initTestCase()
{
    xvfb_program = find_tool("Xvfb", "xvfb");
    xdotool = find_tool("xdotool", "xdotool");
    import = find_tool("import", "imagemagick");
    QVERIFY2(!xvfb_program.isEmpty() && !xdotool.isEmpty() && !import.isEmpty(), "X test tools missing");
    QVERIFY(QFileInfo::exists(QStringLiteral(GLINTWAVE_PROGRAM)));
    QVERIFY(QFileInfo::exists(QStringLiteral(IQS_GEN_PROGRAM)));
    QDir().mkpath(QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/e2e"));
}

void TestE2eWindow::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << "program log:\n" << QString::fromUtf8(log);
    program.reset();
    xvfb.reset();
    dir.reset();
    log.clear();
}

void TestE2eWindow::start_program(const QString& ini_text, const QStringList& args, bool read_only,
                                  const QProcessEnvironment& extra, const std::function<void(const QDir&)>& prepare)
{
    xvfb = std::make_unique<Xvfb>();
    QVERIFY2(xvfb->start(xvfb_program), "Xvfb did not start");
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    const QString copy = dir->filePath(QStringLiteral("glintwave"));
    QVERIFY(QFile::copy(QStringLiteral(GLINTWAVE_PROGRAM), copy));
    QFile ini(dir->filePath(QStringLiteral("glintwave.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Text));
    ini.write(ini_text.toUtf8());
    ini.close();
    if (prepare)
        prepare(QDir(dir->path()));

    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // keeps the umockdev preload
    env.insert(QStringLiteral("DISPLAY"), xvfb->display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("APPIMAGE"));
    // Sanitizer builds: library leaks at exit (fontconfig, X) are not this test's business.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->setWorkingDirectory(QDir::tempPath());  // not the program directory: base_dir must not depend on it
    connect(program.get(), &QProcess::readyRead, this, [this] { log += program->readAll(); });
    // Started by name through PATH, as a user types it: argv[0] then carries no directory.
    env.insert(QStringLiteral("PATH"), dir->path() + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
    env.insert(extra);
    program->setProcessEnvironment(env);
    if (read_only)
        program->start(QStringLiteral("unshare"),
                       QStringList{QStringLiteral("-rm"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                                                  "shift && exec glintwave \"$@\""),
                                   QStringLiteral("sh"), dir->path()}
                           + args);
    else
        program->start(QStringLiteral("/bin/sh"),
                       QStringList{QStringLiteral("-c"), QStringLiteral("exec glintwave \"$@\""), QStringLiteral("sh")} + args);
    QVERIFY(program->waitForStarted(10000));
}

bool TestE2eWindow::wait_log(const QString& text, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (QString::fromUtf8(log).contains(text))
            return true;
        if (program->state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return false;
}

QImage TestE2eWindow::screenshot(const QString& name)
{
    const QString path = QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/e2e/%1.png").arg(name);
    if (!run_tool(xvfb->display, import, {QStringLiteral("-window"), QStringLiteral("root"), path}))
        return {};
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QImage TestE2eWindow::screenshot_when(const QString& name, const std::function<bool(const QImage&)>& ready,
                                      int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    QImage shot = screenshot(name);
    while (!(!shot.isNull() && ready(shot)) && !deadline.hasExpired()) {
        QTest::qWait(250);
        shot = screenshot(name);
    }
    return shot;
}

QRect TestE2eWindow::replay_demo_wide(const QString& view_lines)
{
    start_program(QStringLiteral("[app]\nsource=0\ntransp=3\nfilename=%1\nauto_start=true\n"
                                 "[view]\ngeometry=@Rect(0 0 1600 860)\n%2")
                      .arg(demo_recording(), view_lines));
    if (!wait_log(QStringLiteral("model calibrated"), 30000))
        return {};
    return window_rect();
}

QRect TestE2eWindow::window_rect()
{
    QByteArray out;
    if (!run_tool(xvfb->display, xdotool,
                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--name"), QStringLiteral("^glintwave 0\\.9\\.5$"), QStringLiteral("getwindowgeometry"),
                   QStringLiteral("--shell")},
                  &out))
        return {};
    int x = 0, y = 0, w = 0, h = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X") x = v;
        else if (kv[0] == "Y") y = v;
        else if (kv[0] == "WIDTH") w = v;
        else if (kv[0] == "HEIGHT") h = v;
    }
    return QRect(x, y, w, h);
}

void TestE2eWindow::quit_with_escape()
{
    // Without a window manager nothing gives the window the keyboard focus: do it as a WM would.
    // xdotool may then fail on its key release: the window is already gone, which is the point.
    run_tool(xvfb->display, xdotool,
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
              QStringLiteral("^glintwave 0\\.9\\.5$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
              QStringLiteral("key"), QStringLiteral("Escape")});
    QVERIFY2(program->waitForFinished(15000), "Escape did not quit the program");
    log += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

bool TestE2eWindow::press_key(const QString& key)
{
    // Without a window manager nothing gives the window the keyboard focus: do it as a WM would.
    return run_tool(xvfb->display, xdotool,
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^glintwave 0\\.9\\.5$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QStringLiteral("key"), key});
}

void TestE2eWindow::replay_draws_and_escape_quits()
{
    QTemporaryDir data;
    const QString recording = data.filePath(QStringLiteral("demo.iqs"));
    QProcess gen;
    gen.setProcessChannelMode(QProcess::MergedChannels);
    gen.start(QStringLiteral(IQS_GEN_PROGRAM),
              {QStringLiteral("--demo"), QStringLiteral("--duration"), QStringLiteral("4"), QStringLiteral("--output"), recording});
    QVERIFY(gen.waitForFinished(60000));
    QVERIFY2(gen.exitCode() == 0, gen.readAll().constData());

    start_program(QStringLiteral("[app]\nsource=0\ntransp=3\nfilename=%1\nauto_start=true\n").arg(recording));
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the replay did not start by itself");

    const QRect window = window_rect();
    QVERIFY(window.width() > 600 && window.height() > 300);
    // The display is the window right of the 190-pixel control column, above the status bar.
    const QRect display = window.adjusted(200, 20, 0, -40);
    // The glowmap builds up over a few seconds of replay, later on a busy machine.
    const QImage with_overlay = screenshot_when(QStringLiteral("replay"), [&](const QImage& shot) {
        return count(shot, display, is_colourful) > display.width() * display.height() / 5
               && count(shot, display, is_hold_max) > 300;
    });
    QVERIFY(!with_overlay.isNull());
    const int glow = count(with_overlay, display, is_colourful);
    const int hold = count(with_overlay, display, is_hold_max);
    const int yellow = count(with_overlay, display, is_yellow);
    qInfo("display %dx%d: %d glowmap, %d hold-max, %d yellow pixels", display.width(), display.height(), glow, hold, yellow);
    QVERIFY2(glow > display.width() * display.height() / 5, "no glowmap drawn");
    QVERIFY2(hold > 300, "no hold-max trace drawn");

    // I switches the overlay off: its yellow text goes.
    QVERIFY(run_tool(xvfb->display, xdotool,
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^glintwave 0\\.9\\.5$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                      QStringLiteral("key"), QStringLiteral("i")}));
    const QImage without_overlay = screenshot_when(QStringLiteral("replay-no-overlay"), [&](const QImage& shot) {
        return yellow - count(shot, display, is_yellow) > 300;
    });
    const int yellow_after = count(without_overlay, display, is_yellow);
    qInfo("yellow pixels with the overlay %d, without %d", yellow, yellow_after);
    QVERIFY2(yellow - yellow_after > 300, "no overlay text drawn (or I did not hide it)");

    quit_with_escape();
    // Log lines: local time with milliseconds, one blank, the message; identification first.
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 2);
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QVERIFY2(stamp.match(lines[0]).hasMatch() && lines[0].endsWith(QStringLiteral(" version: 0.9.5")), qPrintable(lines[0]));
    QVERIFY2(stamp.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY(QFileInfo(dir->filePath(QStringLiteral("record"))).isDir());
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("config load \"%1\"").arg(dir->filePath(QStringLiteral("glintwave.ini")))));
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("config save")));
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("stopped")));  // closing stopped the replay
    QSettings ini(dir->filePath(QStringLiteral("glintwave.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("app/source")).toInt(), 0);
    QCOMPARE(ini.value(QStringLiteral("app/transp")).toInt(), 3);
    QCOMPARE(ini.value(QStringLiteral("app/filename")).toString(), recording);
    QCOMPARE(ini.value(QStringLiteral("app/auto_start")).toBool(), true);
    QCOMPARE(ini.value(QStringLiteral("view/draw_stats")).toBool(), false);  // the I press was saved
    QCOMPARE(ini.value(QStringLiteral("view/geometry")).toRect().size(), QSize(1000, 500));
    QCOMPARE(ini.value(QStringLiteral("view/maximized")).toBool(), false);
    QVERIFY(ini.contains(QStringLiteral("hackrf/sample_rate")));
    QVERIFY(ini.contains(QStringLiteral("glowmap/cmap")));
}

// The demo at 1000 rows/s: in the waterfall the beacon (0.4 ms every 30.4 ms) is a
// ladder of hot rows 30 rows apart, and the hopper's 1 MHz channels light up a few at
// a time, never one steadily.
void TestE2eWindow::waterfall_shows_hopper_and_bursts()
{
    const QRect window = replay_demo_wide(QStringLiteral("waterfall_rate=1000\n"));
    QVERIFY2(window.width() >= 1500, "the replay did not start by itself in a wide window");
    const auto hot = [](QRgb p) { return qRed(p) > 200 && qBlue(p) < 100 && !is_yellow(p); };
    // The waterfall: the lowest band of rows coloured across the display (the ruler and the
    // status bar below it are not), as tall as about a third of the display.
    QRect pane;
    const auto find_pane = [&](const QImage& shot) {
        const int x0 = window.left() + 210, x1 = window.right() - 20;
        int bottom = -1, top = -1;
        for (int y = window.bottom(); y > window.top(); --y) {
            const bool coloured = count(shot, QRect(x0, y, x1 - x0, 1), is_colourful) > (x1 - x0) * 9 / 10;
            if (coloured && bottom < 0)
                bottom = y;
            if (!coloured && bottom >= 0) {
                top = y + 1;
                break;
            }
        }
        if (bottom < 0 || top < 0 || bottom - top < 150)
            return false;
        // Its left and right ends: where the first row stops being coloured.
        int left = x0, right = x1;
        while (left > window.left() && is_colourful(shot.pixel(left - 1, top)))
            --left;
        while (right < window.right() && is_colourful(shot.pixel(right + 1, top)))
            ++right;
        pane = QRect(QPoint(left, top), QPoint(right, bottom));
        return true;
    };
    // Full once the replay has run for longer than the pane is tall (a quarter of a second).
    const QImage shot = screenshot_when(QStringLiteral("waterfall"), [&](const QImage& s) {
        return find_pane(s) && count(s, pane, hot) > 200;
    });
    QVERIFY2(!pane.isEmpty(), "no waterfall found");
    qInfo("waterfall %dx%d at %d,%d", pane.width(), pane.height(), pane.x(), pane.y());
    const auto x_of = [&](double mhz) { return pane.left() + int((mhz - 2400.0) / 20.0 * pane.width()); };
    if (slow_build) {
        // A sanitizer build cannot replay 20 MS/s without dropping blocks, and rows with them.
        qInfo("sanitizer build: the rows' timing is not checked");
        quit_with_escape();
        return;
    }

    // The beacon at 2418.8 MHz: runs of hot rows, 30 rows apart.
    std::vector<int> starts;
    for (int y = pane.bottom() - 1; y >= pane.top(); --y) {
        const bool now = hot(shot.pixel(x_of(2418.8), y)) || hot(shot.pixel(x_of(2418.8) + 1, y));
        const bool below = hot(shot.pixel(x_of(2418.8), y + 1)) || hot(shot.pixel(x_of(2418.8) + 1, y + 1));
        if (now && !below)
            starts.push_back(y);
    }
    // A slow build may drop blocks, and with them rows: most steps, not all, are the period.
    QStringList steps;
    int at_period = 0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        steps << QString::number(starts[i - 1] - starts[i]);
        at_period += std::abs(starts[i - 1] - starts[i] - 30) <= 2;
    }
    qInfo("beacon rows apart: %s", qPrintable(steps.join(' ')));
    QVERIFY2(at_period >= 3 && at_period * 2 >= steps.size(), qPrintable("beacon rows apart: " + steps.join(' ')));

    // The hopper's channels 2402 … 2418 MHz but those beside a steady carrier or the beacon.
    std::vector<int> channels;
    for (int mhz = 2402; mhz <= 2418; ++mhz)
        if (mhz != 2403 && mhz != 2411 && mhz != 2416)
            channels.push_back(x_of(double(mhz)));
    int rows_with_hop = 0, most_steady = 0;
    std::vector<int> lit(channels.size(), 0);
    for (int y = pane.top(); y <= pane.bottom(); ++y) {
        bool any = false;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const int x = channels[c];
            if (hot(shot.pixel(x - 1, y)) || hot(shot.pixel(x, y)) || hot(shot.pixel(x + 1, y))) {
                any = true;
                ++lit[c];
            }
        }
        rows_with_hop += any;
    }
    for (const int n : lit)
        most_steady = std::max(most_steady, n);
    qInfo("hopper in %d of %d rows; the busiest channel lit in %d", rows_with_hop, pane.height(), most_steady);
    QVERIFY2(rows_with_hop > pane.height() / 3, "the hopper does not show");
    QVERIFY2(most_steady < pane.height() / 2, "a hopper channel shows as a steady carrier");
    quit_with_escape();
}

// The demo's strongest steady carrier is 7.3 MHz under its 2410 MHz centre, at
// -24 dBFS (about -30 dB on the display). With the average shown (and hold-max off,
// which would show the brief but stronger beacon), P puts marker 1 on it; N moves
// it to a lower peak elsewhere. The log names each marker placed.
void TestE2eWindow::peak_search_finds_the_strongest_carrier()
{
    const QRect window = replay_demo_wide(QStringLiteral("draw_spectrum=true\ndraw_hold_max=false\n"));
    QVERIFY2(window.width() >= 1500, "the replay did not start by itself in a wide window");
    const QRect display = window.adjusted(200, 20, 0, -40);
    // The average trace first; until it is drawn P finds nothing to stand on.
    QVERIFY(!screenshot_when(QStringLiteral("markers-before"), [&](const QImage& shot) {
                 return count(shot, display, is_yellow) > display.width();
             }).isNull());

    static const QRegularExpression marker_line(QStringLiteral("marker 1: (\\d+\\.\\d+) MHz (-?\\d+\\.\\d) dB"));
    const auto markers_logged = [&] {
        QList<QPair<double, double>> found;
        QRegularExpressionMatchIterator it = marker_line.globalMatch(QString::fromUtf8(log));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            found.append({m.captured(1).toDouble(), m.captured(2).toDouble()});
        }
        return found;
    };
    QDeadlineTimer deadline(30000);
    while (markers_logged().isEmpty() && !deadline.hasExpired()) {
        QVERIFY(press_key(QStringLiteral("p")));
        wait_log(QStringLiteral("marker 1:"), 2000);
    }
    QList<QPair<double, double>> placed = markers_logged();
    QVERIFY2(!placed.isEmpty(), "P placed no marker");
    const double bin_mhz = 20.0 / 2048;
    qInfo("marker 1 at %.3f MHz, %.1f dB", placed[0].first, placed[0].second);
    QVERIFY2(std::abs(placed[0].first - 2402.7) <= 1.5 * bin_mhz, qPrintable(QString::number(placed[0].first, 'f', 3)));
    QVERIFY2(placed[0].second > -40 && placed[0].second < -20, qPrintable(QString::number(placed[0].second)));

    // On screen a filled triangle stands over the carrier: rows of yellow about one centre,
    // each narrower than the one above (the average's line is a pixel or two wide).
    const auto run_at = [](const QImage& shot, int x, int y) {
        if (!is_yellow(shot.pixel(x, y)))
            return 0;
        int a = x, b = x;
        while (a > 0 && is_yellow(shot.pixel(a - 1, y)))
            --a;
        while (b + 1 < shot.width() && is_yellow(shot.pixel(b + 1, y)))
            ++b;
        return b - a + 1;
    };
    const auto triangle_x = [&](const QImage& shot) {
        for (int y = display.top(); y < display.bottom() - 6; ++y)
            for (int x = display.left(); x < display.right(); ++x) {
                const int top = run_at(shot, x, y);
                if (top < 9 || top > 14 || (x > 0 && is_yellow(shot.pixel(x - 1, y))))
                    continue;
                const int c = x + top / 2;
                const int r2 = run_at(shot, c, y + 2), r4 = run_at(shot, c, y + 4), r6 = run_at(shot, c, y + 6);
                if (r2 < top && r4 < r2 && r6 <= r4 && r6 >= 1)
                    return c;
            }
        return -1;
    };
    const QImage shot = screenshot_when(QStringLiteral("markers"), [&](const QImage& s) { return triangle_x(s) >= 0; });
    const int found_x = triangle_x(shot);
    // The plot spans the display less its margins; 2402.7 MHz lies 13.5 % across it.
    const double expected_x = display.left() + 0.135 * (display.width() - 12);
    qInfo("marker triangle at x %d, the carrier expected near %.0f", found_x, expected_x);
    QVERIFY2(found_x >= 0 && std::abs(found_x - expected_x) < 20, "no marker triangle over the carrier");

    // N: marker 1 to a lower peak elsewhere.
    QVERIFY(press_key(QStringLiteral("n")));
    QVERIFY2(QTest::qWaitFor([&] { return markers_logged().size() > placed.size(); }, 10000), "N moved no marker");
    const QPair<double, double> next = markers_logged().last();
    qInfo("after N: %.3f MHz, %.1f dB", next.first, next.second);
    QVERIFY2(std::abs(next.first - placed.last().first) > 0.1 && next.second <= placed.last().second + 1.0,
             qPrintable(QStringLiteral("%1 MHz %2 dB").arg(next.first).arg(next.second)));
    screenshot(QStringLiteral("markers-next"));
    quit_with_escape();
}

void TestE2eWindow::settings_read_back_unchanged()
{
    // A first run without any settings writes every key; a second run reads them and writes the same.
    start_program(QStringLiteral("[app]\nauto_start=false\nsource=0\ntransp=3\n"));
    QVERIFY2(wait_log(QStringLiteral("initialized"), 30000), "no start-up");
    QTest::qWait(500);
    quit_with_escape();
    QFile ini(dir->filePath(QStringLiteral("glintwave.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray first = ini.readAll();
    ini.close();
    for (const char* group : {"[hackrf]", "[pluto]", "[rtlsdr]", "[app]", "[view]", "[spectrum]", "[glowmap]"})
        QVERIFY2(first.contains(group), group);

    log.clear();
    program = std::make_unique<QProcess>();
    const QString again = dir->path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb->display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("PATH"), again + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->setWorkingDirectory(QDir::tempPath());
    connect(program.get(), &QProcess::readyRead, this, [this] { log += program->readAll(); });
    program->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec glintwave")});
    QVERIFY(program->waitForStarted(10000));
    QVERIFY2(wait_log(QStringLiteral("initialized"), 30000), "no second start-up");
    QTest::qWait(500);
    quit_with_escape();
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), first);
}

QString TestE2eWindow::demo_recording()
{
    if (!demo_dir) {
        demo_dir = std::make_unique<QTemporaryDir>();
        QProcess gen;
        gen.setProcessChannelMode(QProcess::MergedChannels);
        gen.start(QStringLiteral(IQS_GEN_PROGRAM), {QStringLiteral("--demo"), QStringLiteral("--duration"), QStringLiteral("2"),
                                                    QStringLiteral("--output"), demo_dir->filePath(QStringLiteral("demo.iqs"))});
        if (!gen.waitForFinished(60000) || gen.exitCode() != 0)
            qWarning() << "iqs-gen failed:" << gen.readAll();
    }
    return demo_dir->filePath(QStringLiteral("demo.iqs"));
}

// Settings that once crashed, froze or refused the start: the window comes up, the log names
// each bad value (or the start shows its red refusal), Escape quits and the settings are saved.
void TestE2eWindow::bad_settings_start_and_save_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<QStringList>("saved");  // key=value as written after the run
    const QString hackrf = QStringLiteral("[app]\nsource=1\ntransp=1\nauto_start=false\n");
    QTest::newRow("device rates and centre")
        << hackrf + "[hackrf]\nsample_rate=1e300\n[pluto]\nsample_rate=inf\n[rtlsdr]\nsample_rate=nan\ncenter_freq=1e17\n"
        << QStringList{"invalid setting hackrf/sample_rate=1e300", "invalid setting pluto/sample_rate=inf",
                       "invalid setting rtlsdr/sample_rate=nan", "invalid setting rtlsdr/center_freq=1e17"}
        << QStringList{"hackrf/sample_rate=2e+07", "pluto/sample_rate=5e+07", "rtlsdr/sample_rate=3200000",
                       "rtlsdr/center_freq=1e+08"};
    QTest::newRow("HackRF rate 1e17") << hackrf + "[hackrf]\nsample_rate=1e17\n"
                                      << QStringList{"invalid setting hackrf/sample_rate=1e17"}
                                      << QStringList{"hackrf/sample_rate=2e+07"};
    QTest::newRow("levels") << hackrf + "[hackrf]\ndb_max=1e40\n[pluto]\ndb_max=3e8\n[rtlsdr]\ndb_min=-1e9\n"
                            << QStringList{"invalid setting hackrf/db_max=1e40", "invalid setting pluto/db_max=3e8",
                                           "invalid setting rtlsdr/db_min=-1e9"}
                            << QStringList{"hackrf/db_max=-10", "pluto/db_max=-30", "rtlsdr/db_min=-60"};
    QTest::newRow("HackRF db_min -1e9") << hackrf + "[hackrf]\ndb_min=-1e9\n"
                                        << QStringList{"invalid setting hackrf/db_min=-1e9"}
                                        << QStringList{"hackrf/db_min=-100"};
    QTest::newRow("overlap, rate and calibration period")
        << hackrf.left(hackrf.size() - 1) + "\ntune_interval=-3\n[hackrf]\noverlap=0\nsample_rate=nan\n[pluto]\noverlap=-1\n"
        << QStringList{"invalid setting hackrf/overlap=0", "invalid setting hackrf/sample_rate=nan",
                       "invalid setting pluto/overlap=-1", "invalid setting app/tune_interval=-3"}
        << QStringList{"hackrf/overlap=0.010", "hackrf/sample_rate=2e+07", "pluto/overlap=0.010", "app/tune_interval=0.150"};
    QTest::newRow("colour map Turbo") << hackrf + "[glowmap]\ncmap=Turbo\n"
                                      << QStringList{"cmap \"Turbo\" not found; available: gnuplot2, hot, inferno, jet, magma, turbo, viridis; using turbo"}
                                      << QStringList{"glowmap/cmap=Turbo"};
    const QString replay = QStringLiteral("[app]\nsource=0\ntransp=3\nauto_start=true\nfilename=%1\n[glowmap]\n");
    QTest::newRow("glowmap 2000000000 x 2") << replay + "width=2000000000\nheight=2\n"
                                            << QStringList{"Неверный размер glowmap: 2000000000 x 2"}
                                            << QStringList{"glowmap/width=2000000000", "glowmap/height=2"};
    QTest::newRow("glowmap 70000 x 70000") << replay + "width=70000\nheight=70000\n"
                                           << QStringList{"Неверный размер glowmap: 70000 x 70000"}
                                           << QStringList{"glowmap/width=70000", "glowmap/height=70000"};
}

void TestE2eWindow::bad_settings_start_and_save()
{
    QFETCH(QString, ini);
    QFETCH(QStringList, logs);
    QFETCH(QStringList, saved);
    if (ini.contains(QStringLiteral("%1")))
        ini = ini.arg(demo_recording());
    start_program(ini);
    QVERIFY2(wait_log(QStringLiteral("initialized"), 30000), "no start-up");
    for (const QString& text : logs)
        QVERIFY2(wait_log(text, 10000), qPrintable(QStringLiteral("not logged: ") + text));
    QTest::qWait(300);
    quit_with_escape();
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("config save")));
    QSettings settings(dir->filePath(QStringLiteral("glintwave.ini")), QSettings::IniFormat);
    for (const QString& pair : saved) {
        const QString key = pair.section(QLatin1Char('='), 0, 0), expected = pair.section(QLatin1Char('='), 1);
        QCOMPARE(settings.value(key).toString(), expected);
    }
}

// A logout (SIGTERM) or Ctrl+C (SIGINT) leaves like Escape: exit code 0 and every setting written.
void TestE2eWindow::signal_quits_and_saves_data()
{
    QTest::addColumn<int>("signo");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestE2eWindow::signal_quits_and_saves()
{
    QFETCH(int, signo);
    start_program(QStringLiteral("[app]\nauto_start=false\nsource=0\ntransp=3\n"));
    QVERIFY2(wait_log(QStringLiteral("initialized"), 30000), "no start-up");
    QTest::qWait(500);
    QCOMPARE(::kill(pid_t(program->processId()), signo), 0);
    QVERIFY2(program->waitForFinished(15000), "the signal did not end the program");
    log += program->readAll();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("config save")));
    QFile ini(dir->filePath(QStringLiteral("glintwave.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    for (const char* group : {"[hackrf]", "[pluto]", "[rtlsdr]", "[app]", "[view]", "[spectrum]", "[glowmap]"})
        QVERIFY2(text.contains(group), group);
    QVERIFY(text.contains("geometry="));
}

void TestE2eWindow::soapy_device_live_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("local module") << false;
    QTest::newRow("through SoapySDRServer") << true;
}

// The glintfake SoapySDR module, opened by the program itself or through a SoapyRemote
// server: its tone, an eighth of the rate above the centre, peaks 62.5 % across the plot.
void TestE2eWindow::soapy_device_live()
{
    QFETCH(bool, remote);
    // The program started below inherits it; later tests' programs must not.
    qputenv("SOAPY_SDR_PLUGIN_PATH", GLINTFAKE_DIR);
    const auto unset = qScopeGuard([] { qunsetenv("SOAPY_SDR_PLUGIN_PATH"); });
    soapy_fixture::CallLog calls;
    soapy_fixture::RemoteServer server(calls);
    QString soapy = QStringLiteral("selector=\"driver=glintfake,serial=GF1\"\n");
    if (remote) {
        if (QStandardPaths::findExecutable(QStringLiteral("SoapySDRServer")).isEmpty())
            QSKIP("SoapySDRServer is needed (Debian: soapyremote-server)");
        QVERIFY2(server.start(), "SoapySDRServer did not start");
        soapy = QStringLiteral("remotes=%1\nselector=\"driver=remote,remote=tcp://%1,remote:driver=glintfake,serial=GF1\"\n")
                    .arg(server.address());
    }
    start_program(QStringLiteral("[app]\nsource=4\ntransp=1\nauto_start=true\n[view]\ngeometry=@Rect(0 0 1600 860)\n"
                                 "[soapy]\nsample_rate=2000000\ncenter_freq=100000000\ngains=LNA=24\n") +
                  soapy);
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), qPrintable(QString::fromUtf8(log).right(3000)));
    QVERIFY2(calls.lines().contains("setGain LNA 24"), qPrintable(calls.lines().join('\n')));

    const QRect display = window_rect().adjusted(200, 20, 0, -40);
    const QImage live = screenshot_when(remote ? QStringLiteral("soapy-remote") : QStringLiteral("soapy-local"),
                                        [&](const QImage& shot) {
        return count(shot, QRect(display.left(), display.top(), display.width(), display.height() / 2), is_hold_max) > 0;
    });
    QVERIFY(!live.isNull());
    int peak_x = -1;
    for (int y = display.top(); y <= display.bottom() && peak_x < 0; ++y)
        for (int x = display.left(); x <= display.right(); ++x)
            if (is_hold_max(live.pixel(x, y))) {
                peak_x = x;
                break;
            }
    QVERIFY2(peak_x >= 0, "no hold-max trace");
    const double where = double(peak_x - display.left()) / display.width();
    QVERIFY2(where > 0.60 && where < 0.65, qPrintable(QString::number(where)));
    quit_with_escape();
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("closeStream"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(calls.count("make serial=GF1"), calls.count("unmake serial=GF1"), 15000);
}

void TestE2eWindow::network_pluto_live_and_held_r_records()
{
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is needed for the fake Pluto");
    // The project's fake iiod on loopback, serving a tone 2 MHz above the centre.
    QProcess pluto;
    pluto.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pluto.start(python, {QStringLiteral(GLINTWAVE_SOURCE_DIR "/tests/fakes/fake_iiod.py"), QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--tone-hz"), QStringLiteral("2000000"),
                         QStringLiteral("--idle-exit"), QStringLiteral("60"), QStringLiteral("--paced")});
    QVERIFY(pluto.waitForStarted(5000));
    QVERIFY(pluto.waitForReadyRead(10000));
    const QByteArray first_line = pluto.readLine().trimmed();
    QVERIFY2(first_line.startsWith("PORT "), first_line.constData());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(QString::fromLatin1(first_line.mid(5)));

    start_program(QStringLiteral("[app]\nsource=2\ntransp=2\nauto_start=true\n"
                                 "[pluto]\nips=%1\nselector=%1\nsample_rate=10000000\n")
                      .arg(address));
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the Pluto did not start by itself");

    // The hold-max trace peaks 2 MHz above the centre of the 10 MHz band: 70 % across the plot.
    const QRect window = window_rect();
    const QRect display = window.adjusted(200, 20, 0, -40);
    const QImage live = screenshot_when(QStringLiteral("pluto-live"), [&](const QImage& shot) {
        return count(shot, QRect(display.left(), display.top(), display.width(), display.height() / 2), is_hold_max) > 0;
    });
    QVERIFY(!live.isNull());
    int peak_x = -1, peak_y = display.bottom() + 1;
    for (int y = display.top(); y <= display.bottom() && peak_x < 0; ++y)
        for (int x = display.left(); x <= display.right(); ++x)
            if (is_hold_max(live.pixel(x, y))) {
                peak_x = x;
                peak_y = y;
                break;
            }
    QVERIFY2(peak_x >= 0, "no hold-max trace");
    const double where = double(peak_x - display.left()) / display.width();
    qInfo("hold-max peak at x %d (%.3f of the display), y %d", peak_x, where, peak_y);
    QVERIFY2(where > 0.67 && where < 0.73, qPrintable(QString::number(where)));
    QVERIFY(peak_y < display.top() + display.height() / 2);

    // Hold R for two seconds: one recording of about two seconds, after the default
    // second of pre-roll from before the press.
    const auto wall_us = [] { return std::uint64_t(QDateTime::currentMSecsSinceEpoch()) * 1000; };
    const std::uint64_t pressed_us = wall_us();
    QVERIFY(run_tool(xvfb->display, xdotool,
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^glintwave 0\\.9\\.5$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                      QStringLiteral("keydown"), QStringLiteral("r")}));
    QTest::qWait(2000);
    QVERIFY(run_tool(xvfb->display, xdotool, {QStringLiteral("keyup"), QStringLiteral("r")}));
    QVERIFY2(wait_log(QStringLiteral("record stop"), 30000), "holding R recorded nothing");
    const std::uint64_t logged_us = wall_us() + 1000;
    QTest::qWait(300);
    quit_with_escape();
    QCOMPARE(QString::fromUtf8(log).count(QStringLiteral("record start")), 1);

    const QStringList files = QDir(dir->filePath(QStringLiteral("record"))).entryList({QStringLiteral("*.iqs")});
    QCOMPARE(files.size(), 1);
    const QString recorded = dir->filePath(QStringLiteral("record/") + files[0]);
    FileHeader header;
    QFile file(recorded);
    read_header(header, file);
    QCOMPARE(int(header.source()), 2);
    QCOMPARE(int(header.data_type()), 2);
    QVERIFY(header.block_count() > 0);
    QCOMPARE(file.size(), qint64(128 + qint64(header.block_count()) * (16 + 262144)));
    // The blocks' own times: up to the pre-roll ring (153 blocks at 10 MS/s) from before the
    // press, then at least most of the hold (the program may see the press a little late),
    // and nothing after the stop showed in the log. The header starts at the first block.
    std::vector<std::uint64_t> stamps;
    std::vector<unsigned char> data(header.block_size());
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        QVERIFY2(read_block(file, header, head, data.data(), data.size(), error, header_failed), qPrintable(error));
        stamps.push_back(head.timestamp_us);
    }
    const auto saved = std::count_if(stamps.begin(), stamps.end(), [&](std::uint64_t t) { return t < pressed_us; });
    QVERIFY2(saved > 0 && saved <= 153, qPrintable(QString::number(saved)));
    QVERIFY(std::is_sorted(stamps.begin(), stamps.end()));
    QVERIFY2(stamps.back() > pressed_us + 1'000'000 && stamps.back() <= logged_us,
             qPrintable(QStringLiteral("last block %1 ms after the press, the log line %2 ms")
                            .arg(qint64(stamps.back() - pressed_us) / 1000)
                            .arg(qint64(logged_us - pressed_us) / 1000)));
    QCOMPARE(header.recorded_at(), qint64(stamps.front() / 1000));
    QCOMPARE(header.duration_ms(), std::uint32_t((stamps.back() - stamps.front()) / 1000));
    file.close();

    // And it replays.
    BufferPool<unsigned char> pool(262144);
    PlayTask replay(recorded, &pool);
    std::atomic_int blocks{0};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        replay.run([&](const Band& band, const unsigned long&, Vector<unsigned char>&&) {
            QCOMPARE(band.span, 10e6);
            if (++blocks >= 2)
                replay.request_stop();
        });
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(blocks >= 2);
    pluto.terminate();
    pluto.waitForFinished(5000);
}

// The fake Pluto on `port` (0: any), serving a tone `tone_hz` above the centre; the port it listens on, 0 on failure.
static int start_fake_pluto(QProcess& pluto, int port, double tone_hz)
{
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    pluto.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pluto.start(python, {QStringLiteral(GLINTWAVE_SOURCE_DIR "/tests/fakes/fake_iiod.py"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--tone-hz=%1").arg(tone_hz, 0, 'f', 0),
                         QStringLiteral("--idle-exit"), QStringLiteral("60"), QStringLiteral("--paced")});
    if (!pluto.waitForStarted(5000) || !pluto.waitForReadyRead(10000))
        return 0;
    const QByteArray line = pluto.readLine().trimmed();
    return line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
}

// The topmost hold-max pixel between fractions `from` and `to` of the display's width; -1 for none.
static int hold_max_top(const QImage& shot, const QRect& display, double from, double to)
{
    for (int y = display.top(); y <= display.bottom(); ++y)
        for (int x = display.left() + int(from * display.width()); x <= display.left() + int(to * display.width()); ++x)
            if (is_hold_max(shot.pixel(x, y)))
                return y;
    return -1;
}

// The fake Pluto is killed under the running program and started again on its port, with its tone
// elsewhere: the program retries (red reports), reconnects (a yellow one) and draws the new tone.
void TestE2eWindow::network_pluto_back_on_its_port_resumes()
{
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")) == false
        && QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("python3 is needed for the fake Pluto");
    QProcess first;
    const int port = start_fake_pluto(first, 0, 2e6);
    QVERIFY2(port > 0, "the fake Pluto did not start");
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    start_program(QStringLiteral("[app]\nsource=2\ntransp=2\nauto_start=true\n"
                                 "[pluto]\nips=%1\nselector=%1\nsample_rate=10000000\n")
                      .arg(address));
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the Pluto did not start by itself");
    const QRect window = window_rect();
    const QRect display = window.adjusted(200, 20, 0, -40);
    const QRect status_bar(window.left(), window.bottom() - 25, window.width(), 26);
    const int upper = display.top() + display.height() / 2;
    // 2 MHz above the centre of 10 MHz: 70 % across.
    const QImage live = screenshot_when(QStringLiteral("pluto-reconnect-live"), [&](const QImage& shot) {
        const int top = hold_max_top(shot, display, 0.67, 0.73);
        return top >= 0 && top < upper;
    });
    QVERIFY2(hold_max_top(live, display, 0.67, 0.73) < upper, "no tone before the loss");

    first.kill();
    QVERIFY(first.waitForFinished(5000));
    const QString lost = QStringLiteral("pluto: connection to ip:%1 lost:").arg(address);
    QVERIFY2(wait_log(lost, 30000), "the loss was not logged");
    QVERIFY2(wait_log(QStringLiteral("- retry 1 in 1 s"), 10000), "no first retry");
    const QImage retrying = screenshot_when(QStringLiteral("pluto-reconnect-retrying"),
                                            [&](const QImage& shot) { return count(shot, status_bar, is_red) > 1500; });
    QVERIFY2(count(retrying, status_bar, is_red) > 1500, "no red retry report");
    QVERIFY2(hold_max_top(retrying, display, 0.27, 0.33) < 0 || hold_max_top(retrying, display, 0.27, 0.33) >= upper,
             "a peak 2 MHz below the centre before the new server");
    QVERIFY2(wait_log(QStringLiteral("- retry 2 in 2 s"), 10000), "no second retry");

    // Back on the same port, the tone now 2 MHz below the centre: 30 % across.
    QProcess second;
    QCOMPARE(start_fake_pluto(second, port, -2e6), port);
    QVERIFY2(wait_log(QStringLiteral("pluto: reconnected after"), 60000), "no reconnection");
    const QImage back = screenshot_when(QStringLiteral("pluto-reconnect-back"), [&](const QImage& shot) {
        const int top = hold_max_top(shot, display, 0.27, 0.33);
        return top >= 0 && top < upper && count(shot, status_bar, is_yellow) > 1500;
    });
    QVERIFY2(hold_max_top(back, display, 0.27, 0.33) >= 0 && hold_max_top(back, display, 0.27, 0.33) < upper,
             "the new tone is not drawn");
    QVERIFY2(count(back, status_bar, is_yellow) > 1500, "no yellow reconnection report");
    QVERIFY(!QString::fromUtf8(log).contains(QStringLiteral("model error")));
    quit_with_escape();
    second.terminate();
    second.waitForFinished(5000);
}

using test_support::listening;
using test_support::unused_port;

// The real rtl_tcp serving the fake librtlsdr's tone (200 kHz above the centre): the
// program shows it in its column, and a drag of the band reaches the server as a retune.
void TestE2eWindow::network_rtltcp_tone_and_retune()
{
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/rtl_tcp")),
             "rtl_tcp is needed (Debian package rtl-sdr: scripts/install-deps --test)");
    QTemporaryDir server_dir;
    QVERIFY(server_dir.isValid());
    const QString calls_path = server_dir.filePath(QStringLiteral("calls.log"));
    const int port = unused_port();
    QVERIFY(port > 0);
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAKE_RTLSDR_PRELOAD));  // not umockdev's
    env.insert(QStringLiteral("GLINTWAVE_FAKE_RTLSDR_LOG"), calls_path);
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QStringLiteral("/usr/bin/rtl_tcp"),
                 {QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)});
    QVERIFY(server.waitForStarted(5000));
    QDeadlineTimer up(20000);
    while (!listening(port) && !up.hasExpired())
        QTest::qWait(50);
    QVERIFY2(listening(port), "rtl_tcp does not listen");
    const auto centres = [&] {
        QList<double> out;
        QFile file(calls_path);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.startsWith("rtlsdr_set_center_freq "))
                    out.append(line.mid(23).toDouble());
        return out;
    };

    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    start_program(QStringLiteral("[app]\nsource=3\ntransp=2\nauto_start=true\n"
                                 "[rtlsdr]\nservers=%1\nselector=%1\nsample_rate=2400000\ncenter_freq=100000000\n")
                      .arg(address));
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the network RTL-SDR did not start by itself");

    // 200 kHz above the centre of 2.4 MHz: 58 % across the plot.
    const QRect window = window_rect();
    const QRect display = window.adjusted(200, 20, 0, -40);
    const int upper = display.top() + display.height() / 2;
    const auto tone_shown = [&](const QImage& shot) {
        const int top = hold_max_top(shot, display, 0.56, 0.61);
        return top >= 0 && top < upper;
    };
    const QImage live = screenshot_when(QStringLiteral("rtltcp-live"), tone_shown);
    QVERIFY2(tone_shown(live), "no tone 200 kHz above the centre");
    QCOMPARE(centres(), QList<double>({100e6, 100e6}));  // rtl_tcp's own start, then the program's

    // Drag the band 150 px to the left: a higher centre, sent to the server.
    const int x = display.left() + display.width() / 2, y = display.top() + display.height() / 3;
    QVERIFY(run_tool(xvfb->display, xdotool,
                     {QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("mousedown"),
                      QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(x - 75), QString::number(y),
                      QStringLiteral("mousemove"), QString::number(x - 150), QString::number(y),
                      QStringLiteral("mouseup"), QStringLiteral("1")}));
    QDeadlineTimer retuned(20000);
    while (centres().size() < 3 && !retuned.hasExpired())
        QTest::qWait(50);
    const QList<double> sent = centres();
    QVERIFY2(sent.size() >= 3, "no retune reached rtl_tcp");
    QVERIFY2(sent.last() > 100e6, qPrintable(QString::number(sent.last(), 'f', 0)));
    // The fake's tone follows the centre: still 58 % across after the retune.
    QTest::qWait(500);
    const QImage moved = screenshot_when(QStringLiteral("rtltcp-retuned"), tone_shown);
    QVERIFY2(tone_shown(moved), "no tone after the retune");
    QVERIFY(!QString::fromUtf8(log).contains(QStringLiteral("model error")));
    quit_with_escape();
    server.terminate();
    server.waitForFinished(5000);
}

void TestE2eWindow::hot_plug_reports()
{
    FakeUsbBus bus;
    if (!bus.mocked())
        QSKIP("needs umockdev-wrapper");
    start_program(QStringLiteral("[app]\nsource=1\ntransp=1\nauto_start=false\n"));
    QVERIFY2(wait_log(QStringLiteral("source changed: HackRF"), 30000), "no first enumeration");
    // The monitor starts receiving just after its enumeration (it logs nothing then); events
    // before that are lost. Microseconds normally: a wide margin for a busy machine.
    QTest::qWait(5000);

    const std::string path = bus.plug({"1-1", "1d50", "6089", "Great Scott Gadgets", "HackRF One",
                                       "0000000000000000a06063c8234e925f", true});
    QVERIFY2(wait_log(QStringLiteral("attached:"), 30000), "the program saw no device");
    const QRect window = window_rect();
    const QRect status_bar(window.left(), window.bottom() - 25, window.width(), 26);
    const QImage plugged = screenshot_when(QStringLiteral("hotplug-attached"),
                                           [&](const QImage& shot) { return count(shot, status_bar, is_yellow) > 1500; });
    const int one_message = count(plugged, status_bar, is_yellow);
    qInfo("yellow status-bar pixels after plugging: %d", one_message);
    QVERIFY2(one_message > 1500, "no yellow device-connected message");

    bus.unplug(path);
    QVERIFY2(wait_log(QStringLiteral("detached:"), 30000), "the program saw no removal");
    const QImage unplugged = screenshot_when(QStringLiteral("hotplug-detached"), [&](const QImage& shot) {
        return count(shot, status_bar, is_yellow) > one_message * 3 / 2;
    });
    const int two_messages = count(unplugged, status_bar, is_yellow);
    qInfo("yellow status-bar pixels after unplugging: %d", two_messages);
    QVERIFY2(two_messages > one_message * 3 / 2, "no second (device-disconnected) message beside the first");

    // Both expire (five seconds each); then the status bar shows no yellow any more.
    const QImage expired = screenshot_when(QStringLiteral("hotplug-expired"),
                                           [&](const QImage& shot) { return count(shot, status_bar, is_yellow) == 0; });
    QCOMPARE(count(expired, status_bar, is_yellow), 0);
    quit_with_escape();
}

// `glintwave FILE`, as a desktop file's %f and a double-click start it: a path relative to the
// current directory is replayed at once, whatever source the settings hold; it becomes the
// remembered file and source, and auto start stays as it was.
void TestE2eWindow::file_argument_replays()
{
    const QString recording = demo_recording();
    const QString relative = QDir(QDir::tempPath()).relativeFilePath(recording);  // the program runs in tempPath
    QVERIFY(QDir::isRelativePath(relative));
    start_program(QStringLiteral("[app]\nsource=1\ntransp=1\nauto_start=false\n"), {relative});
    QVERIFY2(wait_log(QStringLiteral("file from the command line: \"%1\"").arg(recording), 30000),
             "the file on the command line was not taken");
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the replay did not start");
    QVERIFY(QString::fromUtf8(log).contains(QStringLiteral("source changed: File")));
    const QRect window = window_rect();
    const QRect display = window.adjusted(200, 20, 0, -40);
    const QImage shot = screenshot_when(QStringLiteral("file-argument"), [&](const QImage& s) {
        return count(s, display, is_colourful) > display.width() * display.height() / 5;
    });
    QVERIFY2(count(shot, display, is_colourful) > display.width() * display.height() / 5, "no glowmap drawn");
    QVERIFY(!QString::fromUtf8(log).contains(QStringLiteral("model error")));
    quit_with_escape();
    QSettings ini(dir->filePath(QStringLiteral("glintwave.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("app/filename")).toString(), recording);
    QCOMPARE(ini.value(QStringLiteral("app/source")).toInt(), 0);
    QCOMPARE(ini.value(QStringLiteral("app/transp")).toInt(), 3);
    QCOMPARE(ini.value(QStringLiteral("app/initial_dir")).toString(), QFileInfo(recording).absolutePath());
    QCOMPARE(ini.value(QStringLiteral("app/auto_start")).toBool(), false);
}

// A file that is not there: the red message in the status bar, the program goes on (Qt's own
// options still work beside the file) and the remembered file stays.
void TestE2eWindow::missing_file_argument_is_reported()
{
    const QString recording = demo_recording();
    start_program(QStringLiteral("[app]\nsource=0\ntransp=3\nfilename=%1\nauto_start=false\n").arg(recording),
                  {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("/nonexistent.iqs")});
    QVERIFY2(wait_log(QStringLiteral("file from the command line not used: \"Файл не найден: /nonexistent.iqs\""), 30000),
             "the missing file was not reported");
    QVERIFY2(wait_log(QStringLiteral("source changed: File"), 30000), "no first enumeration");
    const QRect window = window_rect();
    const QRect status_bar(window.left(), window.bottom() - 25, window.width(), 26);
    const QImage shot = screenshot_when(QStringLiteral("file-argument-missing"),
                                        [&](const QImage& s) { return count(s, status_bar, is_red) > 1500; });
    QVERIFY2(count(shot, status_bar, is_red) > 1500, "no red message in the status bar");
    QVERIFY(program->state() == QProcess::Running);
    QVERIFY(!QString::fromUtf8(log).contains(QStringLiteral("\nstart\n")));  // nothing was started
    quit_with_escape();
    QSettings ini(dir->filePath(QStringLiteral("glintwave.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("app/filename")).toString(), recording);
}

// Asked over ssh or in a console: help and version print without a window system to open.
void TestE2eWindow::help_and_version_need_no_display_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("Usage:");
    QTest::newRow("-h") << QStringLiteral("-h") << QStringLiteral("[file]");
    QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("glintwave " GLINTWAVE_VERSION);
}

void TestE2eWindow::help_and_version_need_no_display()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GLINTWAVE_PROGRAM), {option});
    QVERIFY2(p.waitForFinished(60000), "the program did not leave");
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
    QVERIFY2(out.contains(expected), qPrintable(out));
}

// A program directory it may not write (a read-only mount: root cannot write it either):
// settings, wisdom and recordings go to the XDG places, and nothing to the program directory.
void TestE2eWindow::read_only_program_directory_uses_standard_places()
{
    {
        QTemporaryDir probe;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && ! test -w \"$1\""),
                 QStringLiteral("sh"), probe.path()});
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("no private read-only mount here (unshare -rm, then mount): %1")
                                 .arg(QString::fromLocal8Bit(p.readAll()).trimmed())));
    }
    QTemporaryDir home;
    QProcessEnvironment xdg;
    xdg.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    xdg.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    xdg.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config/glintwave"))));
    QFile ini(home.filePath(QStringLiteral("config/glintwave/glintwave.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Text));
    ini.write("[app]\nsource=1\ntransp=1\nauto_start=false\n[view]\ndraw_stats=false\n");
    ini.close();
    const QString recording = demo_recording();
    // The program directory's own settings file says otherwise: it must not be read.
    start_program(QStringLiteral("[view]\ndraw_stats=true\n"), {recording}, true, xdg);
    QVERIFY2(wait_log(QStringLiteral("model calibrated"), 30000), "the replay did not start");
    const QString text = QString::fromUtf8(log);
    QVERIFY2(text.contains(QStringLiteral("places: standard, program directory %1 is not writable").arg(dir->path())),
             "the choice is not logged");
    QVERIFY(text.contains(QStringLiteral("settings dir: \"%1\"").arg(home.filePath(QStringLiteral("config/glintwave")))));
    QVERIFY(text.contains(QStringLiteral("cache dir: \"%1\"").arg(home.filePath(QStringLiteral("cache/glintwave")))));
    QVERIFY(text.contains(QStringLiteral("record dir: \"%1\"").arg(home.filePath(QStringLiteral("data/glintwave/record")))));
    QVERIFY(text.contains(QStringLiteral("config load \"%1\"").arg(ini.fileName())));
    QVERIFY2(text.contains(QStringLiteral("wisdom saved to file \"%1\"").arg(home.filePath(QStringLiteral("cache/glintwave/fftw_wisdom.txt"))))
                 || text.contains(QStringLiteral("wisdom loaded")),
             "the wisdom is not in the cache directory");
    quit_with_escape();
    QVERIFY(QFileInfo(home.filePath(QStringLiteral("data/glintwave/record"))).isDir());
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("cache/glintwave/fftw_wisdom.txt"))));
    QSettings saved(ini.fileName(), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("app/filename")).toString(), recording);
    QCOMPARE(saved.value(QStringLiteral("view/draw_stats")).toBool(), false);
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("glintwave"), QStringLiteral("glintwave.ini")}));
}

// A file where record/ should be: the log and a red message say so, the program goes on.
void TestE2eWindow::record_dir_that_cannot_be_made_is_reported()
{
    start_program(QStringLiteral("[app]\nsource=1\ntransp=1\nauto_start=false\n"), {}, false, {}, [](const QDir& d) {
        QFile blocker(d.filePath(QStringLiteral("record")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    });
    QVERIFY2(wait_log(QStringLiteral("ERROR Не удалось создать каталог записей: %1").arg(dir->filePath(QStringLiteral("record"))),
                      30000),
             "the record directory's failure was not logged");
    QVERIFY2(wait_log(QStringLiteral("source changed: HackRF"), 30000), "no first enumeration");
    const QRect window = window_rect();
    const QRect status_bar(window.left(), window.bottom() - 25, window.width(), 26);
    const QImage shot = screenshot_when(QStringLiteral("record-dir-blocked"),
                                        [&](const QImage& s) { return count(s, status_bar, is_red) > 1500; });
    QVERIFY2(count(shot, status_bar, is_red) > 1500, "no red message in the status bar");
    quit_with_escape();
}

QTEST_GUILESS_MAIN(TestE2eWindow)
#include "test_e2e_window.moc"
