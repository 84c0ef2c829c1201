// Planning: log lines, the wisdom file beside the settings, and the fallback
// when the planner refuses the configured flags.

#include "app/config.h"
#include "dsp/fft_plan.h"
#include "message_log.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Arrays for one plan, freed with it.
struct Transform
{
    // Both arrays come from FFTW's own allocator, which gives the alignment its SIMD code wants,
    // and must be released with fftwf_free. The initialisers read the parameter `size`, not the
    // member of that name.
    explicit Transform(int size) : size(size), in(fftwf_alloc_complex(size)), out(fftwf_alloc_complex(size)) {}
    ~Transform()
    {
        // plan is still null if make() was not called or got no plan, and then there is nothing to
        // destroy.
        if (plan)
            fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    // Meant for one call per object: a second one would overwrite `plan`, and the destructor frees
    // only the last. The assignment doubles as the result, so a test can check it for null.
    fftwf_plan make(unsigned mode) { return plan = create_plan(size, in, out, mode); }

    // The plan really is a forward transform of `size` points: a unit impulse at 1 gives e^(-2πik/n).
    bool transforms()
    {
        // The input is written after planning, because FFTW may overwrite both arrays while it
        // measures.
        for (int i = 0; i < size; ++i)
            in[i][0] = in[i][1] = 0;
        in[1][0] = 1;
        fftwf_execute(plan);
        for (int k = 0; k < size; ++k) {
            // At size 2048, k = 512 gives a = -π/2, so the output must be (0, -1). A backward
            // transform would give (0, +1) and fail; an impulse at index 0 would give all ones in
            // either direction.
            const double a = -2 * M_PI * k / size;
            if (std::abs(out[k][0] - std::cos(a)) > 1e-5 || std::abs(out[k][1] - std::sin(a)) > 1e-5)
                return false;
        }
        return true;
    }

    int size;
    fftwf_complex* in;
    fftwf_complex* out;
    fftwf_plan plan = nullptr;
};

} // namespace

// The tests share the directory, the configuration and FFTW's process-wide wisdom. Qt Test runs
// init() before each test function and data row, so they do not depend on their order.
class TestFftPlan : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString wisdom;

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // Set again each time because some tests change the directory or switch load_wisdom off.
        config().base_dir = dir.path();
        config().load_wisdom = true;
        wisdom = dir.path() + "/fftw_wisdom.txt";
        QFile::remove(wisdom);
        // Without this, a plan of the same size from an earlier test would leave wisdom in memory,
        // and "no wisdom found" would not be logged.
        fftwf_forget_wisdom();  // as in a fresh process
    }

    void first_plan_saves_wisdom()
    {
        MessageLog log;
        Transform t(2048);
        QVERIFY(t.make(0));
        const QStringList lines = log.lines();
        // The exact count makes any extra message fail too, not only a missing one.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("create plan: \"MEASURE\""));
        QCOMPARE(lines[1], QString("no wisdom found, creating new plan..."));
        QCOMPARE(lines[2], QString("wisdom saved to file \"%1\"").arg(wisdom));
        // Whole milliseconds in seconds, one significant digit: "0", "0.05", "2", "1e+01".
        QVERIFY2(QRegularExpression("^plan initialized: \\d(\\.\\d+)?(e[+-]\\d+)? sec$").match(lines[3]).hasMatch(),
                 qPrintable(lines[3]));
        QVERIFY(QFile::exists(wisdom));
        QVERIFY(QFile(wisdom).size() > 0);
        QVERIFY(t.transforms());
    }

    // A Config no place was chosen for (tools, most tests) must not read or write "/fftw_wisdom.txt".
    void no_place_keeps_wisdom_in_memory()
    {
        config().base_dir.clear();
        // QVERIFY returns from the function when it fails; the guard puts the directory back on
        // that path as well.
        const auto restore = qScopeGuard([this] { config().base_dir = dir.path(); });
        MessageLog log;
        Transform t(2048);
        QVERIFY(t.make(0));
        QVERIFY(log.has("no wisdom found"));
        QVERIFY2(!log.has("wisdom saved") && !log.has("wisdom loaded"), qPrintable(log.lines().join('\n')));
        QVERIFY(t.transforms());
    }

    void second_plan_uses_memory_wisdom()
    {
        Transform first(2048);
        QVERIFY(first.make(0));
        // Succeeds only if the first plan wrote the file. With it gone, memory is the only source
        // of wisdom left, and a new file would show that the second plan had saved again.
        QVERIFY(QFile::remove(wisdom));

        MessageLog log;
        Transform second(2048);
        QVERIFY(second.make(0));
        QVERIFY(!log.has("no wisdom found"));
        QVERIFY(!log.has("wisdom saved to file"));
        QVERIFY(!QFile::exists(wisdom));  // not rewritten
        QVERIFY(second.transforms());
    }

    void new_process_loads_wisdom_file()
    {
        {
            Transform t(1024);
            QVERIFY(t.make(0));
        }
        QVERIFY(QFile::exists(wisdom));
        // Destroying a plan does not drop its wisdom, so it is forgotten explicitly to leave the
        // file as the only source.
        fftwf_forget_wisdom();

        MessageLog log;
        Transform t(1024);
        QVERIFY(t.make(0));
        QCOMPARE(log.lines().value(1), QString("wisdom loaded from file \"%1\"").arg(wisdom));
        QVERIFY(!log.has("no wisdom found"));
        QVERIFY(t.transforms());
    }

    // A file FFTW does not accept is reported as such, and planning goes on as without one.
    void rejected_wisdom_file_is_reported_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("not wisdom\n");
        QTest::newRow("empty") << QByteArray();
        // Well formed, but the header says fftw_wisdom, where the single-precision library used
        // here expects fftwf_wisdom.
        QTest::newRow("double precision") << QByteArray("(fftw-3.3.10 fftw_wisdom #x0 #x0 #x0 #x0)\n");
        // The header is the right one, but the text stops inside the first entry, with its
        // parentheses still open.
        QTest::newRow("cut off") << QByteArray("(fftw-3.3.10 fftwf_wisdom #x0 #x0 #x0 #x0\n  (fftwf_codelet_n1_64 0 #x1040");
    }
    void rejected_wisdom_file_is_reported()
    {
        QFETCH(QByteArray, content);
        QFile f(wisdom);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        MessageLog log;
        Transform t(2048);
        QVERIFY(t.make(0));
        QVERIFY2(!log.has("wisdom loaded from file"), qPrintable(log.lines().join('\n')));
        QCOMPARE(log.lines().value(1),
                 QString("wisdom file unreadable or rejected by FFTW, planning without it: \"%1\"").arg(wisdom));
        QVERIFY(log.has("no wisdom found, creating new plan..."));
        QVERIFY(log.has("wisdom saved to file"));  // replaced by wisdom that loads next time
        QVERIFY(t.transforms());

        // The second half shows that the bad file was really replaced: with memory emptied, the
        // same size must now load from disk. Clearing the log makes index 1 refer to the new
        // plan's lines.
        fftwf_forget_wisdom();
        log.clear();
        Transform again(2048);
        QVERIFY(again.make(0));
        QCOMPARE(log.lines().value(1), QString("wisdom loaded from file \"%1\"").arg(wisdom));
    }

    void load_wisdom_off_ignores_file_but_overwrites_it()
    {
        {
            Transform t(512);
            QVERIFY(t.make(0));
        }
        fftwf_forget_wisdom();
        config().load_wisdom = false;
        QFile f(wisdom);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not wisdom\n");
        f.close();

        MessageLog log;
        Transform t(512);
        QVERIFY(t.make(0));
        QVERIFY(!log.has("wisdom loaded from file"));
        QVERIFY(log.has("no wisdom found, creating new plan..."));
        QVERIFY(log.has("wisdom saved to file"));
        // The same QFile is reopened to read what create_plan() left at that path after the junk
        // was written.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().startsWith("not wisdom"));
    }

    void mode_names_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<QString>("name");
        // The u suffixes matter: Qt Test requires each value to have exactly the column's type,
        // here unsigned.
        QTest::newRow("estimate") << 64u << "ESTIMATE";
        QTest::newRow("measure") << 0u << "MEASURE";
        QTest::newRow("patient") << 32u << "PATIENT";
        QTest::newRow("exhaustive") << 8u << "EXHAUSTIVE";
        // A value outside the four named modes is logged as "?", yet it must still yield a working
        // plan.
        QTest::newRow("other flags") << 5u << "?";
    }
    void mode_names()
    {
        QFETCH(unsigned, mode);
        QFETCH(QString, name);
        MessageLog log;
        Transform t(64);  // small, so that the exhaustive planner is quick
        QVERIFY(t.make(mode));
        QCOMPARE(log.lines().value(0), QString("create plan: \"%1\"").arg(name));
        QVERIFY(t.transforms());
    }

    void unwritable_directory_still_plans()
    {
        // Neither directory level exists, and opening a file for writing does not create
        // directories, so the save fails while planning must go on.
        config().base_dir = dir.path() + "/missing/dir";
        MessageLog log;
        Transform t(2048);
        QVERIFY(t.make(0));
        QVERIFY(log.has("no wisdom found"));
        QVERIFY(!log.has("wisdom saved to file"));
        QVERIFY(log.has("plan initialized:"));
        QVERIFY(t.transforms());
    }

    void refused_flags_fall_back_to_estimate()
    {
        // The wisdom-only flag in the settings can never produce a new plan.
        MessageLog log;
        Transform t(2048);
        // With this flag FFTW returns no plan unless wisdom covers the problem, and init() has
        // just emptied it. A non-null result therefore comes from the fallback, whose wisdom is
        // saved as usual.
        QVERIFY(t.make(FFTW_WISDOM_ONLY));
        QVERIFY(log.has("create plan: \"?\""));
        QVERIFY(log.has("planner refused mode"));
        QVERIFY(log.has("wisdom saved to file"));
        QVERIFY(t.transforms());
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFftPlan)
#include "test_fft_plan.moc"
