/*
 * Exercises reading an IQ recording: first the 128-byte header, then the blocks after it, each a
 * 16-byte block header followed by 262144 bytes of samples. The header cases run from a table in
 * which a valid HackRF header is altered, written to disk and read back, with either acceptance or
 * an exact message expected. The block cases depend on call order, as read_header leaves the
 * device just past the header and read_block carries on from that position. The tests share one
 * temporary directory but use different file names in it, so they do not rely on each other.
 */
#include "core/exception.h"
#include "sources/iq_file.h"
#include "support/test_recording.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Edit = std::function<void(FileHeader&)>;
// QTest keeps table cells as QVariant, so the function type has to be a registered metatype before
// addColumn and QFETCH can use it. The macro must stand at global scope, outside the namespace
// below.
Q_DECLARE_METATYPE(Edit)

namespace {
// Builds an edit that overwrites one raw byte of the header, which reaches values without going
// through a setter. The offset must lie inside the 128 header bytes. Both arguments are captured
// by value because the returned function runs long after this call has ended.
Edit byte(int offset, int value)
{
    return [offset, value](FileHeader& h) { h.data()[offset] = static_cast<unsigned char>(value); };
}
}

class TestIqFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // QTest pairs this with header_checks by the _data suffix and runs that test once per row. An
    // empty error means the header must be accepted; otherwise the text must match exactly.
    void header_checks_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("error");
        // edit: what changes in a HackRF header as written; length: bytes of the file kept.
        QTest::newRow("valid") << Edit() << 128 << "";
        // One byte short of a full header, the closest length that must fail.
        QTest::newRow("short file") << Edit() << 127 << "Cannot read record header";
        QTest::newRow("last magic letter case") << byte(9, 'S') << 128 << "Not an IQ-samples file";
        QTest::newRow("minor version 2") << byte(11, 2) << 128 << "Unsupported IQ-samples file version";
        QTest::newRow("major version 2") << byte(10, 2) << 128 << "Unsupported IQ-samples file version";
        QTest::newRow("two channels") << byte(32, 2) << 128 << "Only 1 channel IQ-samples supported";
        QTest::newRow("frequency mode 0") << byte(33, 0) << 128 << "Only center frequency IQ-samples supported";
        // The size is stored low byte first from offset 36, so 0x10 at offset 37 adds 4096: 262144
        // + 4096 = 266240, the number in the message.
        QTest::newRow("foreign block size") << byte(37, 0x10) << 128 << "Unsupported block size: 266240";
        // Source 9 matches no known device, so there is no sample width to hold the data type
        // against.
        QTest::newRow("unknown source is fine") << byte(35, 9) << 128 << "";
        QTest::newRow("unknown data type of an unknown source is fine here")
            << Edit([](FileHeader& h) { h.set_source(9); h.set_data_type(3); }) << 128 << "";
        QTest::newRow("16-bit SoapySDR is fine") << Edit([](FileHeader& h) { h.set_source(4); h.set_data_type(2); }) << 128 << "";
        // Only the source byte changes here; the data type stays 1 from the HackRF header, hence
        // the mismatch.
        QTest::newRow("8-bit SoapySDR") << byte(35, 4) << 128
                                        << "Неверный заголовок файла: тип данных 1 (8 бит) не подходит устройству SoapySDR (16 бит)";

        QTest::newRow("sample rate 0") << Edit([](FileHeader& h) { h.set_sample_rate(0); }) << 128
                                       << "Неверный заголовок файла: частота дискретизации 0";
        QTest::newRow("16-bit HackRF") << byte(34, 2) << 128
                                       << "Неверный заголовок файла: тип данных 2 (16 бит) не подходит устройству "
                                          "HackRF (8 бит)";
        QTest::newRow("8-bit Pluto") << Edit([](FileHeader& h) { h.set_source(2); h.set_data_type(1); }) << 128
                                     << "Неверный заголовок файла: тип данных 1 (8 бит) не подходит устройству "
                                        "Pluto (16 бит)";
        // Type 3 has no known width, so the message leaves out the bit count that it gives for
        // types 1 and 2.
        QTest::newRow("unknown data type of a HackRF") << byte(34, 3) << 128
                                                       << "Неверный заголовок файла: тип данных 3 не подходит "
                                                          "устройству HackRF (8 бит)";
        QTest::newRow("16-bit Pluto is fine") << Edit([](FileHeader& h) { h.set_source(2); h.set_data_type(2); })
                                              << 128 << "";
        // The whole header is replaced because the default band starts at 2400 MHz, above the
        // highest RTL-SDR centre of 1766 MHz used below.
        QTest::newRow("8-bit RTL-SDR is fine") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::rtlsdr, 100e6, 3.2e6);
        }) << 128 << "";
        QTest::newRow("upper band edge below the lower")
            << Edit([](FileHeader& h) { h.set_freq_low(2420000000); h.set_freq_high(2400000000); }) << 128
            << "Неверный заголовок файла: полоса 2420000000 - 2400000000 Гц, верхняя граница не выше нижней";
        // Equal edges fail as well: the upper edge has to be strictly above the lower.
        QTest::newRow("empty band")
            << Edit([](FileHeader& h) { h.set_freq_low(2400000000); h.set_freq_high(2400000000); }) << 128
            << "Неверный заголовок файла: полоса 2400000000 - 2400000000 Гц, верхняя граница не выше нижней";
        // Edges are stored as the writers cast them, so 2^64 - n is a band edge n Hz below 0.
        QTest::newRow("upper band edge near 2^64")
            << Edit([](FileHeader& h) { h.set_freq_high(~std::uint64_t(0) - 9999999); }) << 128
            << "Неверный заголовок файла: полоса 2400000000 - -10000000 Гц, верхняя граница не выше нижней";
        // Read as signed, the edges are -20000001 and -1. They are in the right order, so this row
        // gets past the order check and reaches the range check.
        QTest::newRow("both band edges near 2^64")
            << Edit([](FileHeader& h) { h.set_freq_low(~std::uint64_t(0) - 20000000); h.set_freq_high(~std::uint64_t(0)); })
            << 128 << "Неверный заголовок файла: полоса -20000001 - -1 Гц вне допустимого диапазона";
        QTest::newRow("band edges around 2^63")
            << Edit([](FileHeader& h) { h.set_freq_low(std::uint64_t(1) << 63); h.set_freq_high((std::uint64_t(1) << 63) + 20000000); })
            << 128 << "Неверный заголовок файла: полоса -9223372036854775808 - -9223372036834775808 Гц вне допустимого диапазона";
        QTest::newRow("band centred on 0 Hz")
            << Edit([](FileHeader& h) { h.set_freq_low(~std::uint64_t(0) - 9999999); h.set_freq_high(10000000); })
            << 128 << "Неверный заголовок файла: полоса -10000000 - 10000000 Гц вне диапазона HackRF";
        QTest::newRow("band far above the device")
            << Edit([](FileHeader& h) { h.set_freq_low(99990000000); h.set_freq_high(100010000000); }) << 128
            << "Неверный заголовок файла: полоса 99990000000 - 100010000000 Гц вне диапазона HackRF";
        QTest::newRow("unknown source far above any receiver")
            << Edit([](FileHeader& h) { h.set_source(9); h.set_freq_low(1999990000000); h.set_freq_high(2000010000000); })
            << 128 << "Неверный заголовок файла: полоса 1999990000000 - 2000010000000 Гц вне допустимого диапазона";
        QTest::newRow("unknown source centred below 0 Hz")
            << Edit([](FileHeader& h) { h.set_source(9); h.set_freq_low(~std::uint64_t(0) - 19999999); h.set_freq_high(10000000); })
            << 128 << "Неверный заголовок файла: полоса -20000000 - 10000000 Гц вне допустимого диапазона";
        // The same band is refused for a HackRF above. Without a known device only the wider
        // general limit applies, which lets 100 GHz through but not 2000 GHz.
        QTest::newRow("unknown source at an odd band is fine here")
            << Edit([](FileHeader& h) { h.set_source(9); h.set_freq_low(99990000000); h.set_freq_high(100010000000); })
            << 128 << "";
        // The bands the writers make at the ends of each tunable range; at HackRF's lowest
        // centre the lower edge lies below 0 Hz.
        QTest::newRow("HackRF at its lowest centre") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::hackrf, 1e6, 20e6);
        }) << 128 << "";
        QTest::newRow("HackRF at its highest centre") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::hackrf, 7.2e9, 20e6);
        }) << 128 << "";
        QTest::newRow("Pluto at its lowest centre") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::pluto, 70e6, 50e6);
        }) << 128 << "";
        QTest::newRow("RTL-SDR at its highest centre") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::rtlsdr, 1.766e9, 3.2e6);
        }) << 128 << "";
        // The edges are at most 1 Hz apart, so they must still differ once stored as whole hertz,
        // or the empty band rule would refuse the header.
        QTest::newRow("1 Hz rate at the top") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::hackrf, 7.2e9, 1);
        }) << 128 << "";
        QTest::newRow("widest rate") << Edit([](FileHeader& h) {
            h = test_recording::header(DeviceProfile::hackrf, 7.2e9, 4294967295.0);
        }) << 128 << "";
    }
    void header_checks()
    {
        QFETCH(Edit, edit);
        QFETCH(int, length);
        QFETCH(QString, error);
        FileHeader h = test_recording::hackrf_header();
        // Rows that change nothing carry an empty function, and calling one would throw
        // std::bad_function_call.
        if (edit)
            edit(h);
        const QString path = dir.filePath("h.iqs");
        {
            // The inner scope closes this file, which flushes it, before the same path is read
            // below.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(reinterpret_cast<const char*>(h.data()), length);
        }
        FileHeader read;
        QFile f(path);
        try {
            // The file is passed unopened; read_header opens it.
            read_header(read, f);
            QVERIFY2(error.isEmpty(), "no error raised");
            QCOMPARE(read, h);
            // Reading must stop right after the header, since read_block starts from the current
            // position.
            QCOMPARE(f.pos(), 128);
        } catch (const RecordException& e) {
            // A row that should be accepted but throws also ends here, and fails by comparing its
            // message with the empty text.
            QCOMPARE(e.message(), error);
        }
    }

    // With both fields wrong, the message shows which check ran first.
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
        // 128 + 2 * 262160 = 524448 bytes.
        QCOMPARE(QFileInfo(path).size(), 128 + 2 * (16 + 262144));
        QCOMPARE(blocks_present(QFileInfo(path).size(), 262144), 2ull);
        // Only 116 bytes follow the header, less than one block, so a partial block counts as
        // none.
        QCOMPARE(blocks_present(128 + 16 + 100, 262144), 0ull);

        FileHeader h;
        QFile f(path);
        read_header(h, f);
        std::vector<unsigned char> buffer(1000);  // smaller than a block: the rest is skipped
        for (int i = 0; i < 2; ++i) {
            BlockHeader b;
            QString error;
            bool header_failed = true;
            // The second pass finds its timestamp and marker only if the first moved past the
            // whole block, not just the 1000 bytes copied.
            QVERIFY(read_block(f, h, b, buffer.data(), buffer.size(), error, header_failed));
            QCOMPARE(b.timestamp_us, std::uint64_t(10 * (i + 1)));
            QCOMPARE(b.center_freq, std::uint64_t(2410000000 + 1000000 * i));
            QCOMPARE(int(buffer[0]), 1 + i);
        }
        BlockHeader b;
        QString error;
        // Starts as the opposite of the expected result, so the check below passes only if
        // read_block sets it.
        bool header_failed = false;
        QVERIFY(!read_block(f, h, b, buffer.data(), buffer.size(), error, header_failed));
        QVERIFY(header_failed);
    }

    void reads_from_memory()
    {
        const QString path = dir.filePath("m.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), {{10, 2410000000}},
                                      [](std::size_t, unsigned char* p) { p[0] = 7; }));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QBuffer memory;
        // This leaves 262159 bytes after the header, one short of the 262160 a block takes.
        memory.setData(f.readAll().chopped(1));  // the block's last byte is missing

        FileHeader h;
        read_header(h, memory);
        // The count stays 1 even though the block is incomplete.
        QCOMPARE(h.block_count(), 1u);
        std::vector<unsigned char> buffer(262144);
        BlockHeader b;
        QString error;
        bool header_failed = true;
        QVERIFY(!read_block(memory, h, b, buffer.data(), buffer.size(), error, header_failed));
        // The block header was read in full, so the failure must be reported as one of the data.
        QVERIFY(!header_failed);
        // The timestamp and the bytes read before the end are filled in despite the failure.
        QCOMPARE(b.timestamp_us, 10ull);
        QCOMPARE(int(buffer[0]), 7);
        QCOMPARE(error, QString("unexpected end of file"));
    }
};

QTEST_GUILESS_MAIN(TestIqFile)
#include "test_iq_file.moc"
