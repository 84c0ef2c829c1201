// A device recording through the model with record_format=both: the SigMF pair passes the
// format's rules, describes the device, and holds the same samples as the .iqs file.

#include "app/config.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "sources/iq_file.h"
#include "sources/recorder.h"
#include "sigmf_check.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

class TestSigmfModel : public QObject
{
    Q_OBJECT

private slots:
    void device_recording_data();
    void device_recording();

private:
    QTemporaryDir dir;
};

void TestSigmfModel::device_recording_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<QString>("datatype");
    QTest::newRow("HackRF") << DataSource::HackRF << "ci8";
}

void TestSigmfModel::device_recording()
{
    QFETCH(DataSource, source);
    QFETCH(QString, datatype);
    fake_hackrf::reset();
    const QString record_dir = dir.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(record_dir));
    config().base_dir = dir.path();
    config().record_dir = record_dir;
    config().record_format = "both";

    Model model;
    model.set_source(source, DataTransp::Usb, true);
    QVERIFY(model.sample_rate());
    model.start(QSize(64, 32));
    QVERIFY(model.running());
    QSignalSpy stopped(&model, &Model::record_stopped);
    model.start_recording();
    QVERIFY(model.recording());
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= std::uint64_t(2 * 5 * block_size), 20000);
    model.stop_recording();
    model.stop();
    config().record_format = "iqs";
    QCOMPARE(stopped.count(), 1);

    const QString iqs = stopped.at(0).at(1).toString();
    QVERIFY(iqs.endsWith(".iqs"));
    const QString base = iqs.chopped(4);
    const QString meta = SigmfWriter::meta_path(base), data = SigmfWriter::data_path(base);
    QCOMPARE(sigmf_fault(meta, data), QString());

    QFile m(meta);
    QVERIFY(m.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(m.readAll()).object();
    const QJsonObject global = root["global"].toObject();
    QCOMPARE(global["core:datatype"].toString(), datatype);
    QCOMPARE(global["core:sample_rate"].toDouble(), *model.sample_rate());
    QVERIFY2(global["core:hw"].toString().startsWith(display_text(source, DataTransp::Usb)),
             qPrintable(global["core:hw"].toString()));
    QCOMPARE(root["captures"].toArray().size(), 1);

    // Block by block, the .iqs samples are the SigMF data.
    QFile file(iqs), raw(data);
    FileHeader header;
    read_header(header, file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.size(), qint64(header.block_count()) * header.block_size());
    std::vector<unsigned char> buffer(header.block_size());
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        QVERIFY2(read_block(file, header, head, buffer.data(), buffer.size(), error, header_failed), qPrintable(error));
        QVERIFY2(raw.read(qint64(buffer.size())) ==
                     QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size())),
                 qPrintable(QString("block %1").arg(i)));
    }
}

QTEST_MAIN(TestSigmfModel)
#include "test_sigmf_model.moc"
