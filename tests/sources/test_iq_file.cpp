#include "core/exception.h"
#include "sources/iq_file.h"
#include "support/test_recording.h"

#include <QTemporaryDir>
#include <QTest>

class TestIqFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void header_checks_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("error");
        // offset -1: leave the header as made; length: bytes of the file kept.
        QTest::newRow("valid") << -1 << 0 << 128 << "";
        QTest::newRow("short file") << -1 << 0 << 127 << "Cannot read record header";
        QTest::newRow("last magic letter case") << 9 << int('S') << 128 << "Not an IQ-samples file";
        QTest::newRow("minor version 2") << 11 << 2 << 128 << "Unsupported IQ-samples file version";
        QTest::newRow("major version 2") << 10 << 2 << 128 << "Unsupported IQ-samples file version";
        QTest::newRow("two channels") << 32 << 2 << 128 << "Only 1 channel IQ-samples supported";
        QTest::newRow("frequency mode 0") << 33 << 0 << 128 << "Only center frequency IQ-samples supported";
        QTest::newRow("foreign block size") << 37 << 0x10 << 128 << "Unsupported block size: 266240";
        QTest::newRow("unknown source is fine") << 35 << 4 << 128 << "";
        QTest::newRow("unknown data type is fine here") << 34 << 3 << 128 << "";
    }
    void header_checks()
    {
        QFETCH(int, offset);
        QFETCH(int, value);
        QFETCH(int, length);
        QFETCH(QString, error);
        FileHeader h = test_recording::hackrf_header();
        if (offset >= 0)
            h.data()[offset] = static_cast<unsigned char>(value);
        const QString path = dir.filePath("h.iqs");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(reinterpret_cast<const char*>(h.data()), length);
        }
        FileHeader read;
        QFile f(path);
        try {
            read_header(read, f);
            QVERIFY2(error.isEmpty(), "no error raised");
            QCOMPARE(read, h);
            QCOMPARE(f.pos(), 128);
        } catch (const RecordException& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void channels_checked_before_frequency_mode()
    {
        FileHeader h = test_recording::hackrf_header();
        h.set_channels(2);
        h.set_freq_mode(0);
        try {
            validate_header(h);
            QFAIL("accepted");
        } catch (const RecordException& e) {
            QCOMPARE(e.message(), QString("Only 1 channel IQ-samples supported"));
        }
    }

    void missing_file_reports_the_device_error()
    {
        FileHeader h;
        QFile f(dir.filePath("nothing-here.iqs"));
        try {
            read_header(h, f);
            QFAIL("accepted");
        } catch (const RecordException& e) {
            QVERIFY(!e.message().isEmpty());
        }
    }

    void blocks_and_their_count()
    {
        const QString path = dir.filePath("b.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), {{10, 2410000000}, {20, 2411000000}},
                                      [](std::size_t i, unsigned char* p) { p[0] = 1 + i; p[262143] = 9; }));
        QCOMPARE(QFileInfo(path).size(), 128 + 2 * (16 + 262144));
        QCOMPARE(blocks_present(QFileInfo(path).size(), 262144), 2ull);
        QCOMPARE(blocks_present(128 + 16 + 100, 262144), 0ull);

        FileHeader h;
        QFile f(path);
        read_header(h, f);
        std::vector<unsigned char> buffer(1000);  // smaller than a block: the rest is skipped
        for (int i = 0; i < 2; ++i) {
            BlockHeader b;
            QString error;
            bool header_failed = true;
            QVERIFY(read_block(f, h, b, buffer.data(), buffer.size(), error, header_failed));
            QCOMPARE(b.timestamp_us, std::uint64_t(10 * (i + 1)));
            QCOMPARE(b.center_freq, std::uint64_t(2410000000 + 1000000 * i));
            QCOMPARE(int(buffer[0]), 1 + i);
        }
        BlockHeader b;
        QString error;
        bool header_failed = false;
        QVERIFY(!read_block(f, h, b, buffer.data(), buffer.size(), error, header_failed));
        QVERIFY(header_failed);
    }
};

QTEST_GUILESS_MAIN(TestIqFile)
#include "test_iq_file.moc"
