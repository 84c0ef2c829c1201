// Device recordings through the model with record_format=both, from the fake HackRF, the
// fake RTL-SDR and a network Pluto (the real libiio against the fake iiod): the SigMF pair
// passes the format's rules, describes the device and holds the same samples as the .iqs
// file, and the .iqs file and the pair replay to the same band with the fake's tone in the
// same spectrum column.

#include "app/config.h"
#include "devices/device_test_support.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "fakes/fake_rtlsdr.h"
#include "sources/iq_file.h"
#include "sources/recorder.h"
#include "sigmf_check.h"
#include "support/fake_iiod_process.h"

#include <QDir>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using device_test::Errors;
using device_test::wait_peak;

namespace {

// The Pluto's default 50 MS/s is more than the Python fake iiod serves quickly.
constexpr double pluto_rate = 5e6;

struct Recorded
{
    QString iqs;
    Band band;
    double rate = 0;
};

}  // namespace

class TestSigmfModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void device_recording_data() { devices(); }
    void device_recording();
    void replays_match_data() { devices(); }
    void replays_match();

private:
    static void devices();
    // The recording of the current row, made on first use.
    const Recorded* recording();
    void record(Recorded& out);

    QTemporaryDir dir;
    QMap<QString, Recorded> recordings;
};

void TestSigmfModel::initTestCase()
{
    QVERIFY(dir.isValid());
    config().base_dir = dir.path();
    config().pluto.sample_rate = pluto_rate;
}

void TestSigmfModel::devices()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<DataTransp>("transp");
    QTest::addColumn<QString>("datatype");
    QTest::addColumn<int>("tone_bin");  // from the centre, in bins of the averaged spectrum
    QTest::newRow("HackRF") << DataSource::HackRF << DataTransp::Usb << "ci8" << 100;
    QTest::newRow("RTL-SDR") << DataSource::RtlSdr << DataTransp::Usb << "cu8" << -128;
    QTest::newRow("Pluto IP") << DataSource::Pluto << DataTransp::Ip << "ci16_le" << 256;
}

const Recorded* TestSigmfModel::recording()
{
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (!recordings.contains(tag)) {
        Recorded made;
        record(made);
        if (QTest::currentTestFailed() || made.iqs.isEmpty())  // failed or skipped
            return nullptr;
        recordings.insert(tag, made);
    }
    return &recordings[tag];
}

void TestSigmfModel::record(Recorded& out)
{
    QFETCH(DataSource, source);
    QFETCH(DataTransp, transp);
    QFETCH(int, tone_bin);
    const QString record_dir = dir.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(record_dir));
    config().record_dir = record_dir;
    config().record_format = "both";

    std::unique_ptr<FakeIiodProcess> iiod;  // outlives the model that reads from it
    Model model;
    model.set_source(source, transp, true);
    QVERIFY(model.sample_rate());
    const double tone_hz = tone_bin * *model.sample_rate() / config().fft_size;
    fake_hackrf::reset();
    fake_rtlsdr::reset();
    fake_hackrf::set_tone(tone_hz, 60);
    fake_rtlsdr::set_tone(tone_hz, 60);
    // Without a monitor nothing fills in the selector: the test names the device.
    if (source == DataSource::RtlSdr)
        model.set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    if (source == DataSource::Pluto) {
        if (FakeIiodProcess::python().isEmpty())
            QSKIP("python3 is needed for the fake iiod");
        iiod = std::make_unique<FakeIiodProcess>(tone_hz, 1000);
        QVERIFY(iiod->start({"--paced"}));  // a Pluto's pace, not the fastest the fake can go
        model.set_selector(iiod->host());
    }
    Errors errors(model);
    model.start(QSize(64, 32));
    QVERIFY(model.running());
    QSignalSpy stopped(&model, &Model::record_stopped);
    model.start_recording();
    QVERIFY(model.recording());
    // The progress counts both files: eleven blocks' worth are at least ten whole blocks in each.
    // A device that fails shows its error instead of a wait for blocks that never come.
    const std::uint64_t both_files = 2 * 11 * std::uint64_t(block_size);
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= both_files || !errors.texts.isEmpty(), 30000);
    model.stop_recording();
    model.stop();
    config().record_format = "iqs";
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(stopped.count(), 1);

    out.iqs = stopped.at(0).at(1).toString();
    out.band = model.band();
    out.rate = *model.sample_rate();
    QVERIFY2(out.iqs.endsWith(".iqs"), qPrintable(out.iqs));
}

void TestSigmfModel::device_recording()
{
    QFETCH(DataSource, source);
    QFETCH(DataTransp, transp);
    QFETCH(QString, datatype);
    const Recorded* recorded = recording();
    if (!recorded)
        return;

    const QString base = recorded->iqs.chopped(4);
    const QString meta = SigmfWriter::meta_path(base), data = SigmfWriter::data_path(base);
    QCOMPARE(sigmf_fault(meta, data), QString());

    QFile m(meta);
    QVERIFY(m.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(m.readAll()).object();
    const QJsonObject global = root["global"].toObject();
    QCOMPARE(global["core:datatype"].toString(), datatype);
    QCOMPARE(global["core:sample_rate"].toDouble(), recorded->rate);
    QVERIFY2(global["core:hw"].toString().startsWith(display_text(source, transp)),
             qPrintable(global["core:hw"].toString()));
    const QJsonArray captures = root["captures"].toArray();
    QCOMPARE(captures.size(), 1);
    QCOMPARE(captures[0].toObject()["core:frequency"].toDouble(), recorded->band.center);

    // Block by block, the .iqs samples are the SigMF data.
    QFile file(recorded->iqs), raw(data);
    FileHeader header;
    read_header(header, file);
    QVERIFY2(header.block_count() >= 10, qPrintable(QString::number(header.block_count())));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.size(), qint64(header.block_count()) * header.block_size());
    std::vector<unsigned char> buffer(header.block_size());
    std::uint64_t previous_us = 0;
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        QVERIFY2(read_block(file, header, head, buffer.data(), buffer.size(), error, header_failed), qPrintable(error));
        QCOMPARE(head.center_freq, std::uint64_t(std::llround(recorded->band.center)));
        if (i > 0)
            QVERIFY2(head.timestamp_us > previous_us, qPrintable(QString("block %1").arg(i)));
        previous_us = head.timestamp_us;
        QVERIFY2(raw.read(qint64(buffer.size())) ==
                     QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size())),
                 qPrintable(QString("block %1").arg(i)));
    }
}

void TestSigmfModel::replays_match()
{
    QFETCH(DataSource, source);
    QFETCH(int, tone_bin);
    const Recorded* recorded = recording();
    if (!recorded)
        return;

    const int column = config().fft_size / 2 + tone_bin;
    const QString base = recorded->iqs.chopped(4);
    for (const QString& path : {recorded->iqs, SigmfWriter::meta_path(base)}) {
        Model model;
        model.set_filename(path);
        model.set_source(DataSource::File, DataTransp::File, true);
        QVERIFY2(model.header(), qPrintable(path));
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(DataSource(model.header()->source()) == source, qPrintable(name));
        const Band band = model.band();
        QVERIFY2(band == recorded->band, qPrintable(QString("%1: centre %2 Hz, span %3 Hz")
                                                        .arg(name)
                                                        .arg(band.center, 0, 'f', 1)
                                                        .arg(band.span, 0, 'f', 1)));
        QVERIFY2(model.sample_rate() == recorded->rate, qPrintable(name));
        Errors errors(model);
        model.start(QSize(64, 32));
        QVERIFY2(model.running(), qPrintable(name));
        const int peak = wait_peak(model, column);
        QVERIFY2(peak == column,
                 qPrintable(QString("%1: peak in column %2, the tone is in %3").arg(name).arg(peak).arg(column)));
        model.stop();
        QCOMPARE(errors.texts, QStringList());
    }
}

QTEST_MAIN(TestSigmfModel)
#include "test_sigmf_model.moc"
