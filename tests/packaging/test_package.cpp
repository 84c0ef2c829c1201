// The Debian package of the release build: `cpack -G DEB` on the built tree, then what
// the package holds and declares, its desktop files through the freedesktop validators,
// its MIME types through xdg-mime, its udev rules through a parse of every line, and the
// program unpacked into a read-only root and run from there under Xvfb against the fake
// network Pluto: settings, wisdom and the recording land in the XDG places, nothing
// beside the program. Needs dpkg-dev, desktop-file-utils, appstream, xdg-utils,
// libfile-mimeinfo-perl, shared-mime-info, xvfb, xdotool, imagemagick and util-linux's
// unshare (scripts/install-deps --test).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Names the launcher, metainfo, MIME file and icons inside the package, and is compared with the
// launcher's Icon key and the metainfo id. The data tables below spell the same id out in their
// literals, so a rename has to touch both.
const QString app_id = QStringLiteral("org.glintwave.Glintwave");
const QString iqs_type = QStringLiteral("application/x-glintwave-iqs");
const QString sigmf_type = QStringLiteral("application/x-sigmf-meta");

// Result of one child process. The default of `ok` is failure, so a program that could not be
// started comes back as a failed run with empty output.
struct Run
{
    bool ok = false;
    QByteArray out;  // stdout and stderr together
};

// Runs a program to its end and blocks meanwhile. `ok` needs both a normal exit and exit code 0; a
// crash, a timeout and a program that never started all give false. Callers show `out` as the
// failure message, which is why stderr is merged into it.
Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        int timeout_ms = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    // After the kill the process still has to be waited for: only then is its exit recorded as a
    // crash, which makes `ok` false below, and what it printed before the timeout can still be
    // read.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out = p.readAll();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

// Looks in the four system directories only, not in PATH, so a private build of a tool elsewhere
// is not picked up. Returns an empty string when the tool is missing; the warning then tells which
// package to install, and the caller has to check for the empty path.
QString tool(const char* name, const char* package)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name),
                                                        {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                                         QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (path.isEmpty())
        qWarning("%s not found: install the Debian package %s (scripts/install-deps --test)", name, package);
    return path;
}

// Every file and link under `root`, relative to it.
QSet<QString> tree(const QString& root)
{
    // Directories go into the set too, so a new empty directory shows up when two snapshots are
    // compared. Hidden entries and dangling links are covered by the Hidden and System filters.
    // Links to directories are listed but not entered. Only names are kept, so a changed content
    // goes unnoticed here.
    QSet<QString> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(root).relativeFilePath(it.next()));
    return files;
}

// Creates or truncates the file; the parent directory must exist. Empty `bytes` count as success
// and leave an empty file, which the "empty.iqs" row of the MIME test needs.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// One X server on a display it picks itself (-displayfd), ended with the test.
class Xvfb
{
public:
    // Starts the server and returns once it has told its display number, so a client may connect
    // as soon as this is true. False means that it did not start, died early or stayed silent.
    bool start(const QString& program)
    {
        process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray number;
        // The number may arrive in pieces, so only the newline marks it as complete: "9" and then
        // "9\n" give ":99". With 600 rounds of up to 100 ms the wait ends after about a minute, or
        // at once when the server exits.
        for (int i = 0; i < 600 && !number.endsWith('\n') && process.state() == QProcess::Running; ++i) {
            process.waitForReadyRead(100);
            number += process.readAllStandardOutput();
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return number.endsWith('\n');
    }
    // Asks first and kills only after five seconds, because a server that ends on the terminate
    // signal can remove its lock file and socket. The body runs before `process` is destroyed, so
    // the QProcess is not torn down with a live child.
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

}  // namespace

// Qt Test calls initTestCase first and then the test slots in the order declared, feeding each one
// the rows of its `_data` slot where there is one. initTestCase builds and unpacks the package
// once and fills the fields; if it fails, the tests are not run. The later slots share that state
// and only read it, so a new test must not change `files`, `control` or the unpacked tree: the
// last test compares the tree with a snapshot.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holds_its_files_data();
    void holds_its_files();
    void holds_nothing_else();
    void control_fields_data();
    void control_fields();
    void postinst_is_shell();
    void validators_pass_data();
    void validators_pass();
    void desktop_file_names_what_the_package_has();
    void metainfo_names_what_the_package_has();
    void mime_types_data();
    void mime_types();
    void udev_rules_parse();
    void udev_rules_open_receivers_data();
    void udev_rules_open_receivers();
    void runs_from_a_read_only_root();

private:
    QByteArray field(const char* name) const;
    QString unpacked(const QString& path) const { return root.filePath(path); }
    QStringList rules_lines() const;

    // Holds the cpack output, the unpacked root and the control files, and deletes them all when
    // the test object goes.
    QTemporaryDir work;
    QDir root;
    QString deb;
    QStringList files;  // regular files and links of the package, "usr/..."
    // The full list of paths allowed in the package, written like those in `files`;
    // holds_nothing_else subtracts it.
    QStringList expected;
    // Whole output of `dpkg-deb -I`, from which field() picks single values.
    QByteArray control;
};

void TestPackage::initTestCase()
{
    QVERIFY(work.isValid());
    const QString dpkg_deb = tool("dpkg-deb", "dpkg");
    QVERIFY(!dpkg_deb.isEmpty());
    QVERIFY2(!tool("dpkg-shlibdeps", "dpkg-dev").isEmpty(), "cpack needs dpkg-shlibdeps for the dependencies");

    // The tree is built by now; cpack only installs it into its staging area and packs it.
    const QString out = work.filePath(QStringLiteral("cpack"));
    // `-B` sends the package to the temporary directory, so an older .deb in the build tree can
    // neither be mistaken for this one nor be overwritten. The limit of 280 s runs out before Qt
    // Test's default watchdog of five minutes, so a hanging cpack is reported with its output.
    const Run packed = run(QStringLiteral(CPACK_COMMAND),
                           {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                            QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), out},
                           QProcessEnvironment::systemEnvironment(), 280000);
    QVERIFY2(packed.ok, packed.out.constData());
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Compares the whole list, so a second package, for instance from a split into components,
    // fails as well as a wrong version or architecture in the name. It also guarantees that
    // debs.first() exists.
    QCOMPARE(debs, QStringList{QStringLiteral("glintwave_" GLINTWAVE_VERSION "_amd64.deb")});
    deb = QDir(out).filePath(debs.first());

    // `dpkg-deb -x` only unpacks: no maintainer script runs, nothing is registered with dpkg and
    // no root rights are needed.
    root.setPath(work.filePath(QStringLiteral("root")));
    const Run extracted = run(dpkg_deb, {QStringLiteral("-x"), deb, root.path()});
    QVERIFY2(extracted.ok, extracted.out.constData());
    const Run info = run(dpkg_deb, {QStringLiteral("-I"), deb});
    QVERIFY2(info.ok, info.out.constData());
    control = info.out;

    const Run listing = run(dpkg_deb, {QStringLiteral("-c"), deb});
    QVERIFY2(listing.ok, listing.out.constData());
    // After simplified() the columns are split by single spaces, so the path is cols[5]:
    // "./usr/bin/glintwave" loses its "./" through mid(2). A link has " -> target" behind its
    // path, hence at least six columns and not exactly six. The empty piece after the last newline
    // has one column and is dropped.
    for (const QByteArray& line : listing.out.split('\n')) {
        // "-rw-r--r-- root/root  427 2027-01-02 18:26 ./usr/share/..."; directories end in '/'.
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() >= 6 && !cols[5].endsWith('/'))
            files.append(QString::fromUtf8(cols[5].mid(2)));
    }

    // Has to be kept in step with the rows of holds_its_files_data: a file newly installed fails
    // holds_nothing_else until it is listed here, and its presence is checked only once it has a
    // row there.
    expected = {QStringLiteral("usr/bin/glintwave"), QStringLiteral("usr/bin/iqs-gen"),
                QStringLiteral("usr/share/applications/") + app_id + QStringLiteral(".desktop"),
                QStringLiteral("usr/share/metainfo/") + app_id + QStringLiteral(".metainfo.xml"),
                QStringLiteral("usr/share/mime/packages/") + app_id + QStringLiteral(".xml"),
                QStringLiteral("usr/share/glintwave/screenshot.png"),
                QStringLiteral("usr/lib/udev/rules.d/70-glintwave.rules")};
    // "%1x%1" takes the size twice, so 48 gives "48x48/apps/" and %2 then takes the icon name.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        expected.append(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(app_id));
}

// Value of one control field, or empty when it is not there. dpkg-deb indents the control file by
// one space in its report, hence the space after "^", which with the multiline option matches at
// each line start. The dot stops at the line end, so Description gives the summary and not the
// long text below it.
QByteArray TestPackage::field(const char* name) const
{
    const QRegularExpression re(QStringLiteral("^ %1: (.*)$").arg(QLatin1String(name)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromUtf8(control)).captured(1).toUtf8();
}

void TestPackage::holds_its_files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("icon_size");  // 0: not an icon
    QTest::newRow("program") << QStringLiteral("usr/bin/glintwave") << true << 0;
    QTest::newRow("iqs-gen") << QStringLiteral("usr/bin/iqs-gen") << true << 0;
    QTest::newRow("launcher") << QStringLiteral("usr/share/applications/org.glintwave.Glintwave.desktop") << false << 0;
    QTest::newRow("metainfo") << QStringLiteral("usr/share/metainfo/org.glintwave.Glintwave.metainfo.xml") << false << 0;
    QTest::newRow("mime types") << QStringLiteral("usr/share/mime/packages/org.glintwave.Glintwave.xml") << false << 0;
    QTest::newRow("screenshot") << QStringLiteral("usr/share/glintwave/screenshot.png") << false << 0;
    QTest::newRow("udev rules") << QStringLiteral("usr/lib/udev/rules.d/70-glintwave.rules") << false << 0;
    // One row per size of the hicolor theme; the size serves both as part of the path and as the
    // width and height the image must have.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        QTest::addRow("icon %d", size) << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/org.glintwave.Glintwave.png").arg(size)
                                       << false << size;
}

void TestPackage::holds_its_files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QFETCH(int, icon_size);
    // The listing of the .deb is asked first and the unpacked file after it; on failure the
    // message shows all paths the package does hold.
    QVERIFY2(files.contains(path), qPrintable(files.join(QLatin1Char('\n'))));
    // QFileInfo follows links, so a packaged link has to lead to a real, non-empty file.
    const QFileInfo info(unpacked(path));
    QVERIFY(info.isFile());
    QVERIFY(info.size() > 0);
    // Compared in both directions: a program without its execute bit fails, and so does a data
    // file that has one.
    QCOMPARE(info.isExecutable(), executable);
    if (icon_size) {
        // An image that cannot be decoded is null, with the size 0x0, and so fails the size
        // comparison without a check of its own.
        const QImage icon(info.filePath());
        QCOMPARE(icon.size(), QSize(icon_size, icon_size));
        QVERIFY(icon.hasAlphaChannel());
    }
}

void TestPackage::holds_nothing_else()
{
    // Tests, benchmarks, fakes and static libraries stay in the build tree.
    QStringList extra = files;
    // What is left after taking out the expected paths is the surplus, and the message lists it. A
    // missing file does not show here; that is the task of holds_its_files.
    for (const QString& path : std::as_const(expected))
        extra.removeAll(path);
    QVERIFY2(extra.isEmpty(), qPrintable(extra.join(QLatin1Char('\n'))));
}

void TestPackage::control_fields_data()
{
    // Each row is a control field and a regular expression its value must match, so characters
    // with a meaning there have to be escaped, as in "libstdc\\+\\+6".
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("package") << QByteArray("Package") << QStringLiteral("^glintwave$");
    QTest::newRow("version") << QByteArray("Version") << QStringLiteral("^" GLINTWAVE_VERSION "$");
    QTest::newRow("section") << QByteArray("Section") << QStringLiteral("^hamradio$");
    QTest::newRow("architecture") << QByteArray("Architecture") << QStringLiteral("^amd64$");
    QTest::newRow("summary") << QByteArray("Description") << QStringLiteral("^\\S.*SDR receivers$");
    // dpkg-shlibdeps' answer for what the program links, with versions.
    const char* libraries[] = {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libfftw3-single3", "libhackrf0",
                               "librtlsdr0", "libiio0", "libad9361-0", "libudev1", "libc6", "libstdc\\+\\+6"};
    // The ends of the pattern keep a name from matching inside a longer one: for libc6 it accepts
    // "libc6 (>= 2.36), libudev1 (>= 183)" but not "libc6-dev (>= 2.36)". A dependency without a
    // minimum version fails too.
    for (const char* lib : libraries)
        QTest::addRow("depends %s", lib) << QByteArray("Depends")
                                         << QStringLiteral("(^|, )%1 \\(>= [^)]+\\)(,|$)").arg(QLatin1String(lib));
    // Loaded at run time, so only named by hand.
    QTest::newRow("depends qt6-qpa-plugins") << QByteArray("Depends") << QStringLiteral("(^|, )qt6-qpa-plugins(,|$)");
}

void TestPackage::control_fields()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, pattern);
    // A field that is missing comes back empty and then fails its pattern. The message carries the
    // whole control report, so the wrong value can be seen in its surroundings.
    const QString value = QString::fromUtf8(field(name.constData()));
    QVERIFY2(value.contains(QRegularExpression(pattern)),
             qPrintable(QStringLiteral("%1: \"%2\"\n%3").arg(QString::fromLatin1(name), value, QString::fromUtf8(control))));
}

void TestPackage::postinst_is_shell()
{
    const QString dir = work.filePath(QStringLiteral("control"));
    // `-e` unpacks the control files with the modes they have in the package, so the execute bit
    // checked below is the one dpkg would see.
    const Run extracted = run(tool("dpkg-deb", "dpkg"), {QStringLiteral("-e"), deb, dir});
    QVERIFY2(extracted.ok, extracted.out.constData());
    const QFileInfo postinst(dir + QStringLiteral("/postinst"));
    QVERIFY(postinst.isExecutable());
    // `-n` makes the shell read the script without running any command, so only the syntax is
    // tested.
    const Run checked = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), postinst.filePath()});
    QVERIFY2(checked.ok, checked.out.constData());
    // Not configuring (an abort or an upgrade that failed) and no udev here: nothing to do, no error.
    const Run other = run(QStringLiteral("/bin/sh"), {postinst.filePath(), QStringLiteral("abort-upgrade")});
    QVERIFY2(other.ok, other.out.constData());
}

void TestPackage::validators_pass_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::newRow("desktop file") << QStringLiteral("desktop-file-validate") << QStringLiteral("desktop-file-utils")
                                  << QStringList{} << QStringLiteral("usr/share/applications/org.glintwave.Glintwave.desktop");
    // `--no-net` keeps the validator from fetching the URLs in the file, so the result does not
    // depend on a network.
    QTest::newRow("metainfo") << QStringLiteral("appstreamcli") << QStringLiteral("appstream")
                              << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--explain")}
                              << QStringLiteral("usr/share/metainfo/org.glintwave.Glintwave.metainfo.xml");
}

void TestPackage::validators_pass()
{
    QFETCH(QString, program);
    QFETCH(QString, package);
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    // `package` serves only the warning that tool() prints when the validator is not installed.
    const QString path = tool(program.toLatin1().constData(), package.toLatin1().constData());
    QVERIFY(!path.isEmpty());
    const Run r = run(path, args << unpacked(file));
    QVERIFY2(r.ok, r.out.constData());
    // Errors fail the run; warnings are let through by both tools, so look for them too.
    QVERIFY2(!r.out.contains("error") && !r.out.contains("warning") && !r.out.contains("\nW: ")
                 && !r.out.startsWith("W: "),
             r.out.constData());
}

void TestPackage::desktop_file_names_what_the_package_has()
{
    QFile file(unpacked(QStringLiteral("usr/share/applications/org.glintwave.Glintwave.desktop")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> keys;
    // Keys are gathered without regard to their group, so a key repeated in a later group replaces
    // the earlier value. `eq > 0` skips group headers and blank lines, and only the first '='
    // splits, so a value may hold more of them.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // The bare program name is looked up in PATH, which finds usr/bin/glintwave once installed; %f
    // hands over a single file.
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("glintwave %f"));
    // An icon name without path or extension is looked up in the icon theme, so it must equal the
    // base name of the installed PNGs.
    QCOMPARE(keys.value(QStringLiteral("Icon")), app_id);
    QVERIFY(keys.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("HamRadio")));
    // The list in the file ends with ';', which would give an empty last entry without
    // SkipEmptyParts. The order of the types is compared as well.
    QCOMPARE(keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts),
             (QStringList{iqs_type, sigmf_type}));
    // Each type the launcher claims is one the package defines.
    QFile mime(unpacked(QStringLiteral("usr/share/mime/packages/org.glintwave.Glintwave.xml")));
    QVERIFY(mime.open(QIODevice::ReadOnly));
    const QByteArray xml = mime.readAll();
    for (const QString& type : {iqs_type, sigmf_type})
        QVERIFY2(xml.contains(QStringLiteral("<mime-type type=\"%1\">").arg(type).toUtf8()), qPrintable(type));
}

void TestPackage::metainfo_names_what_the_package_has()
{
    QFile file(unpacked(QStringLiteral("usr/share/metainfo/org.glintwave.Glintwave.metainfo.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString id, launchable, newest_release;
    QSize screenshot;
    // readElementText() moves the reader on to the end of its element, so the loop carries on
    // behind it. Of several `image` elements the last one counts, of several `release` elements
    // the first, which makes the newest-first order of the release list a rule.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("id"))
            id = xml.readElementText();
        else if (name == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (name == QLatin1String("release") && newest_release.isEmpty())
            newest_release = xml.attributes().value(QLatin1String("version")).toString();
        else if (name == QLatin1String("image"))
            screenshot = QSize(xml.attributes().value(QLatin1String("width")).toInt(),
                               xml.attributes().value(QLatin1String("height")).toInt());
    }
    // A parse error ends the loop early with the values only partly filled in, so it is checked
    // before them and reported with its own text.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, app_id);
    QCOMPARE(launchable, app_id + QStringLiteral(".desktop"));
    // The release list is kept by hand: a version bump has to add its entry.
    QCOMPARE(newest_release, QStringLiteral(GLINTWAVE_VERSION));
    // The image published at the screenshot URL is the one the package carries.
    QCOMPARE(QImage(unpacked(QStringLiteral("usr/share/glintwave/screenshot.png"))).size(), screenshot);
}

void TestPackage::mime_types_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");  // "recording": the start of one iqs-gen wrote
    QTest::addColumn<QString>("type");
    // The rows separate the two ways of recognition. "band.iqs" has both the name and the content,
    // "band" and "band.dat" can only be told by their first bytes, and the empty file only by its
    // extension.
    QTest::newRow("recording") << QStringLiteral("band.iqs") << QStringLiteral("recording") << iqs_type;
    QTest::newRow("recording without extension") << QStringLiteral("band") << QStringLiteral("recording") << iqs_type;
    QTest::newRow("recording as .dat") << QStringLiteral("band.dat") << QStringLiteral("recording") << iqs_type;
    QTest::newRow("empty .iqs, by its name") << QStringLiteral("empty.iqs") << QString() << iqs_type;
    QTest::newRow("sigmf metadata") << QStringLiteral("band.sigmf-meta")
                                    << QStringLiteral("{\"global\": {\"core:datatype\": \"ci16_le\"}}") << sigmf_type;
}

void TestPackage::mime_types()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(QString, type);
    // All three tools are looked up before any work; `mimetype` is not called from here, but
    // xdg-mime falls back to it.
    const QString xdg_mime = tool("xdg-mime", "xdg-utils");
    const QString update = tool("update-mime-database", "shared-mime-info");
    QVERIFY(!xdg_mime.isEmpty() && !update.isEmpty());
    QVERIFY2(!tool("mimetype", "libfile-mimeinfo-perl").isEmpty(), "xdg-mime needs it outside a desktop session");

    // The package's MIME file alone in a user data dir, its database built as the trigger would.
    QTemporaryDir home;
    // update-mime-database reads the `packages` directory below the path it is given and writes
    // the database beside it, so the layout has to be share/mime/packages. The directory is new
    // for each row, so no result carries over.
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("share/mime/packages"))));
    QVERIFY(QFile::copy(unpacked(QStringLiteral("usr/share/mime/packages/org.glintwave.Glintwave.xml")),
                        home.filePath(QStringLiteral("share/mime/packages/org.glintwave.Glintwave.xml"))));
    const Run built = run(update, {home.filePath(QStringLiteral("share/mime"))});
    QVERIFY2(built.ok, built.out.constData());

    QByteArray bytes = content.toUtf8();
    // The word stands for real data: the packaged iqs-gen writes a short recording and its first
    // 4096 bytes become the content. That also shows that the generator runs from the unpacked
    // tree. Other rows use their text as it is.
    if (content == QLatin1String("recording")) {
        const QString recording = home.filePath(QStringLiteral("gen.iqs"));
        const Run gen = run(unpacked(QStringLiteral("usr/bin/iqs-gen")),
                            {QStringLiteral("--demo"), QStringLiteral("--duration"), QStringLiteral("0.1"),
                             QStringLiteral("--output"), recording});
        QVERIFY2(gen.ok, gen.out.constData());
        QFile f(recording);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.read(4096);
        QVERIFY(bytes.startsWith("IQ-SAMPLEs"));
    }
    const QString path = home.filePath(name);
    QVERIFY(write_file(path, bytes));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No desktop session: xdg-mime asks the shared MIME database (through mimetype) itself.
    for (const char* var : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(QString::fromLatin1(var));
    // The fresh database comes first as the user's data directory, with the system's behind it for
    // the common types. Since XDG_DATA_DIRS is set outright, directories inherited from the
    // session, such as /usr/local/share, play no part.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
    env.insert(QStringLiteral("HOME"), home.path());
    const Run query = run(xdg_mime, {QStringLiteral("query"), QStringLiteral("filetype"), path}, env);
    QVERIFY2(query.ok, query.out.constData());
    // The output holds stderr too, so a warning printed beside the type fails the comparison.
    QCOMPARE(QString::fromUtf8(query.out.trimmed()), type);
}

// The rules without blank lines and comments, trimmed and in file order, on which
// udev_rules_open_receivers relies. Empty when the file cannot be opened; both callers fail on
// that. Lines continued with a backslash are not joined, so a rule has to stand on one line.
QStringList TestPackage::rules_lines() const
{
    QFile file(unpacked(QStringLiteral("usr/lib/udev/rules.d/70-glintwave.rules")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1Char('#')))
            lines.append(t);
    }
    return lines;
}

void TestPackage::udev_rules_parse()
{
    // uaccess is applied by 73-seat-late.rules: the tag has to be set by a file sorted before it.
    const QString name = QStringLiteral("70-glintwave.rules");
    // The part before the first '-' is the sort number, here 70.
    QVERIFY(name.section(QLatin1Char('-'), 0, 0).toInt() < 73);

    // Debian 12's udevadm has no "verify"; where there is one, it has the last word.
    const QString udevadm = QStandardPaths::findExecutable(QStringLiteral("udevadm"));
    // `verify --help` succeeds only where udevadm knows the subcommand. Without it, or without
    // udevadm, the test goes on with its own parse below.
    if (!udevadm.isEmpty() && run(udevadm, {QStringLiteral("verify"), QStringLiteral("--help")}).ok) {
        const Run verified = run(udevadm, {QStringLiteral("verify"), unpacked(QStringLiteral("usr/lib/udev/rules.d/") + name)});
        QVERIFY2(verified.ok, verified.out.constData());
    }

    // Each line: KEY[{attr}] OP "value" pairs, comma separated; only keys and operators udev knows
    // in the role they have here (matches compare, assignments assign).
    const QRegularExpression pair(QStringLiteral(R"re(^(ACTION|SUBSYSTEM|SUBSYSTEMS|ENV\{[A-Z_]+\}|ATTR\{\w+\}|ATTRS\{\w+\}|TAG|GOTO|LABEL)\s*(==|!=|\+=|=)\s*"([^"]*)"$)re"));
    // An empty list would pass the loop below without checking anything.
    const QStringList lines = rules_lines();
    QVERIFY(!lines.isEmpty());
    QSet<QString> gotos, labels;
    for (const QString& line : lines) {
        // Splitting at commas means that no value may hold one, and that a trailing comma leaves
        // an empty piece, which fails as not being a pair. `ATTR{idVendor}=="1d50"` gives the key
        // `ATTR{idVendor}`, the operator `==` and the value `1d50`.
        for (const QString& piece : line.split(QLatin1Char(','))) {
            const QRegularExpressionMatch m = pair.match(piece.trimmed());
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("not a udev pair: \"%1\" in \"%2\"").arg(piece, line)));
            const QString key = m.captured(1), op = m.captured(2);
            // One '=' too few turns a comparison into an assignment that udev may accept silently,
            // so the operator is checked against the role of the key. TAG counts as an assignment
            // here, so a rule that matches on a tag would be refused.
            const bool assignment = key == QLatin1String("TAG") || key == QLatin1String("GOTO") || key == QLatin1String("LABEL");
            QVERIFY2(assignment ? (op == QLatin1String("=") || op == QLatin1String("+=")) : (op == QLatin1String("==") || op == QLatin1String("!=")),
                     qPrintable(line));
            if (key == QLatin1String("GOTO"))
                gotos.insert(m.captured(3));
            if (key == QLatin1String("LABEL")) {
                // The piece equals the line only if the line has no other pair.
                QVERIFY2(piece.trimmed() == line, "a LABEL stands alone on its line");
                labels.insert(m.captured(3));
            }
            // The kernel shows USB ids in sysfs as four lower-case hex digits and udev compares
            // text, so "1D50" or "0x1d50" would never match a device.
            if (key == QLatin1String("ATTR{idVendor}") || key == QLatin1String("ATTR{idProduct}"))
                QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{4}$")).match(m.captured(3)).hasMatch(),
                         qPrintable(line));
        }
    }
    // Removes the targets that have a label; whatever remains is a jump to nowhere. A label
    // without a GOTO is allowed.
    QVERIFY2(gotos.subtract(labels).isEmpty(), "a GOTO without its LABEL skips every later rule file");
}

void TestPackage::udev_rules_open_receivers_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    // The ids must be written exactly as in the rules file, since the test compares whole lines.
    QTest::newRow("HackRF One") << "1d50" << "6089";
    QTest::newRow("rad1o") << "1d50" << "cc15";
    QTest::newRow("HackRF DFU") << "1fc9" << "000c";
    QTest::newRow("Pluto") << "0456" << "b673";
    QTest::newRow("Pluto b672") << "0456" << "b672";
    QTest::newRow("RTL2832U") << "0bda" << "2832";
    QTest::newRow("RTL2838") << "0bda" << "2838";
    QTest::newRow("Terratec T Stick PLUS") << "0ccd" << "00d7";
    QTest::newRow("GIGABYTE GT-U7300") << "1b80" << "d393";
}

void TestPackage::udev_rules_open_receivers()
{
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    // For the HackRF One this becomes `ATTR{idVendor}=="1d50", ATTR{idProduct}=="6089",
    // TAG+="uaccess"`. The comparison includes spacing and order, so a rule reformatted in the
    // file fails here even if udev reads it the same way.
    const QString rule = QStringLiteral("ATTR{idVendor}==\"%1\", ATTR{idProduct}==\"%2\", TAG+=\"uaccess\"").arg(vendor, product);
    const QStringList lines = rules_lines();
    // Exactly one: zero is a receiver left out, two a duplicate. It also makes sure that indexOf()
    // below finds the rule.
    QCOMPARE(lines.count(rule), 1);
    // Reached: the skips before it only leave out removals and what is not a USB device.
    const qsizetype at = lines.indexOf(rule);
    const QStringList skips{QStringLiteral("ACTION==\"remove\", GOTO=\"glintwave_end\""),
                            QStringLiteral("SUBSYSTEM!=\"usb\", GOTO=\"glintwave_end\""),
                            QStringLiteral("ENV{DEVTYPE}!=\"usb_device\", GOTO=\"glintwave_end\"")};
    // The three skips must be the first lines, in this order. The loop after it then refuses any
    // other jump or label up to the rule, so an event for an added USB device is bound to reach
    // it.
    QCOMPARE(lines.mid(0, skips.size()), skips);
    for (qsizetype i = skips.size(); i < at; ++i)
        QVERIFY2(!lines[i].contains(QStringLiteral("GOTO")) && !lines[i].startsWith(QStringLiteral("LABEL")), qPrintable(lines[i]));
}

void TestPackage::runs_from_a_read_only_root()
{
    const QString unshare = tool("unshare", "util-linux");
    const QString xvfb_program = tool("Xvfb", "xvfb");
    const QString xdotool = tool("xdotool", "xdotool");
    const QString import = tool("import", "imagemagick");
    const QString python = tool("python3", "python3");
    QVERIFY(!unshare.isEmpty() && !xvfb_program.isEmpty() && !xdotool.isEmpty() && !import.isEmpty() && !python.isEmpty());

    // The root is made read-only by a bind mount in a mount namespace of a user namespace: a
    // chmod would not stop root (CI), a read-only mount stops everyone, and needs no privilege.
    const QString ro_exec = QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"");
    // Arguments after the script of `sh -c` start at $0, so "sh" fills that place and the root is
    // $1. The script binds the root onto itself because only a mount point can be remounted
    // read-only, then shifts the root away and runs the rest. Private propagation keeps the mount
    // inside the namespace. Through `exec` the command takes over the process, so killing the
    // QProcess reaches the program itself.
    const QStringList ro_prefix{QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                QStringLiteral("--propagation"), QStringLiteral("private"),
                                QStringLiteral("/bin/sh"), QStringLiteral("-c"), ro_exec, QStringLiteral("sh"), root.path()};
    // Tries the whole prefix first. The inner shell gets the root as $0 and succeeds only if
    // creating a file there fails, so `ok` means that the namespace, the mount and the write
    // protection all work. Where the system forbids this, the test is skipped, not failed.
    const Run probe = run(unshare, ro_prefix + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                           QStringLiteral("! touch \"$0/usr/probe\" 2>/dev/null"), root.path()});
    if (!probe.ok)
        QSKIP(qPrintable(QStringLiteral("no read-only bind mount in a user namespace here: %1").arg(QString::fromUtf8(probe.out))));
    // Taken before the program starts and compared at the end.
    const QSet<QString> before = tree(root.path());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A directory of its own for each purpose, so the checks at the end can tell where a file
    // went. `cwd` is the program's working directory and has to stay empty, which catches files
    // written by a relative path.
    const QString config = home.filePath(QStringLiteral("config")), cache = home.filePath(QStringLiteral("cache")),
                  data = home.filePath(QStringLiteral("data")), cwd = home.filePath(QStringLiteral("cwd"));
    for (const QString& dir : {config + QStringLiteral("/glintwave"), cache, data, cwd})
        QVERIFY(QDir().mkpath(dir));

    // The project's fake iiod on loopback: a live source, which is what Record needs.
    QProcess pluto;
    // stderr of the fake goes straight to the test's output, so stdout holds only what the test
    // reads, beginning with the port line.
    pluto.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pluto.start(python, {QStringLiteral(GLINTWAVE_SOURCE_DIR "/tests/fakes/fake_iiod.py"), QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--idle-exit"), QStringLiteral("60"), QStringLiteral("--paced")});
    QVERIFY(pluto.waitForStarted(10000));
    QVERIFY(pluto.waitForReadyRead(30000));
    const QByteArray first = pluto.readLine().trimmed();
    QVERIFY2(first.startsWith("PORT "), first.constData());
    const QString address = QStringLiteral("127.0.0.1:") + QString::fromLatin1(first.mid(5));
    // Must be in place before the program starts. `%1` stands twice and both places take the
    // address. With auto_start the device begins without a click, so the test needs no input until
    // the recording.
    QVERIFY(write_file(config + QStringLiteral("/glintwave/glintwave.ini"),
                       QStringLiteral("[app]\nsource=2\ntransp=2\nauto_start=true\n"
                                      "[pluto]\nips=%1\nselector=%1\nsample_rate=10000000\n")
                           .arg(address)
                           .toUtf8()));

    // Declared before `program` and the scope guard, so it is destroyed after them: the clients
    // are gone before their X server ends.
    Xvfb xvfb;
    QVERIFY2(xvfb.start(xvfb_program), "Xvfb did not start");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.display);
    // Overrides a platform such as "offscreen" inherited from the caller; the program needs a real
    // X window for xdotool to find.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.remove(QStringLiteral("APPIMAGE"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(cwd);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    // Collects output whenever the event loop runs, so the waits below use QTest::qWait and not a
    // plain sleep.
    connect(&program, &QProcess::readyRead, this, [&] { log += program.readAll(); });
    // Waits until the text stands anywhere in the log gathered so far, not only in new output. It
    // stops early when the program ends and then reads the rest once more, so a message printed
    // just before the exit is still found.
    const auto wait_log = [&](const char* text, int timeout_ms) {
        for (int waited = 0; waited < timeout_ms && program.state() != QProcess::NotRunning; waited += 50) {
            if (log.contains(text))
                return true;
            QTest::qWait(50);
        }
        log += program.readAll();
        return log.contains(text);
    };
    // Runs an X client on the test's display and reports success only. It uses the system
    // environment, not the one prepared for the program.
    const auto x_tool = [&](const QString& exe, const QStringList& args) {
        QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
        x.insert(QStringLiteral("DISPLAY"), xvfb.display);
        return run(exe, args, x, 30000).ok;
    };
    // Start of an xdotool chain: further commands are appended and act after the window has the
    // focus, which `--sync` waits for. No window manager is started on this display, so the focus
    // is set directly.
    const QStringList focus{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QStringLiteral("^glintwave "), QStringLiteral("windowfocus"), QStringLiteral("--sync")};
    // QVERIFY and QCOMPARE return from the function on failure, so the cleanup has to hang on the
    // scope. It is declared after `log`, `program` and `pluto` and therefore runs while they still
    // exist. The program's log is printed only if the test failed.
    const auto end_processes = qScopeGuard([&] {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "program log:\n" << QString::fromUtf8(log);
        for (QProcess* p : {&program, &pluto}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    });

    program.start(unshare, ro_prefix + QStringList{unpacked(QStringLiteral("usr/bin/glintwave"))});
    QVERIFY(program.waitForStarted(10000));
    // This line in the log shows that the source runs, which the recording below depends on.
    QVERIFY2(wait_log("model calibrated", 60000), "the Pluto did not start by itself");
    QVERIFY2(log.contains("places: standard,") && log.contains("is not writable"), "the program did not see its root read-only");

    // Hold R: one recording.
    QVERIFY(x_tool(xdotool, focus + QStringList{QStringLiteral("keydown"), QStringLiteral("r")}));
    // The length of the recording, during which the event loop keeps draining the program's
    // output.
    QTest::qWait(1500);
    // No search this time: the window got the focus with the key press and a second search is not
    // needed.
    QVERIFY(x_tool(xdotool, {QStringLiteral("keyup"), QStringLiteral("r")}));
    QVERIFY2(wait_log("record stop", 30000), "holding R recorded nothing");
    // The picture goes to the build tree and not to the temporary directory, so it can be looked
    // at after the run. It has to be taken before Escape closes the window.
    const QString shot = QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/packaging/installed.png");
    QDir().mkpath(QFileInfo(shot).path());
    QVERIFY(x_tool(import, {QStringLiteral("-window"), QStringLiteral("root"), shot}));
    x_tool(xdotool, focus + QStringList{QStringLiteral("key"), QStringLiteral("Escape")});  // fails once the window is gone
    QVERIFY2(program.waitForFinished(30000), "Escape did not quit the program");
    // Picks up what was printed last, so that the check for write errors at the end sees the
    // complete log.
    log += program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Settings, wisdom and the recording in the XDG places; nothing anywhere else.
    QSettings ini(config + QStringLiteral("/glintwave/glintwave.ini"), QSettings::IniFormat);
    // Read only after the program has exited, when the file is final. The address proves that the
    // given settings survived the save; `view/geometry` was not in the file written above, so it
    // must come from the program.
    QCOMPARE(ini.value(QStringLiteral("pluto/ips")).toString(), address);
    QVERIFY2(ini.contains(QStringLiteral("view/geometry")), "the settings were not saved on quit");
    QVERIFY(QFileInfo(cache + QStringLiteral("/glintwave/fftw_wisdom.txt")).isFile());
    const QStringList recordings = QDir(data + QStringLiteral("/glintwave/record")).entryList({QStringLiteral("*.iqs")}, QDir::Files);
    // One press and release must give one file, not several from key repeat. It also makes
    // recordings.first() valid below.
    QCOMPARE(recordings.size(), 1);
    QFile recording(data + QStringLiteral("/glintwave/record/") + recordings.first());
    QVERIFY(recording.open(QIODevice::ReadOnly));
    // The ten characters of the signature; the size check after it asks for more than a bare
    // beginning of a file.
    QVERIFY(recording.read(10) == "IQ-SAMPLEs");
    QVERIFY(recording.size() > 128);
    // No file may have been added to or removed from the package tree, and the working directory
    // must still be empty.
    QCOMPARE(tree(root.path()), before);
    QCOMPARE(tree(cwd), QSet<QString>{});
    QVERIFY2(!log.contains("Read-only file system"), "something tried to write beside the program");
}

// The test process itself has only a core application and needs no display: QImage works without a
// GUI application, and the window belongs to the child process.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
