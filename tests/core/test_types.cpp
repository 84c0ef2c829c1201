/*
 * Checks the small value types of the core code: their text forms, equality, the profile table,
 * buffer recycling, the byte layout of the file header and meta type registration. The slots build
 * their own objects and do not depend on one another. Qt Test pairs a slot with the one of the
 * same name ending in _data and runs it once per row, fetching the columns by name.
 */
#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "core/exception.h"
#include "core/file_header.h"
#include "core/types.h"

#include <QTest>

class TestTypes : public QObject
{
    Q_OBJECT

private slots:
    void band_text_data()
    {
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("span");
        QTest::addColumn<QString>("text");
        // The limits are centre minus and plus half the span: 2410 - 10 = 2400 and 2410 + 10 =
        // 2420.
        QTest::newRow("2.4 GHz") << 2410e6 << 20e6 << "Band(center=2410.0MHz, span=20.0MHz, [2400.0..2420.0])";
        QTest::newRow("FM") << 100e6 << 2.4e6 << "Band(center=100.0MHz, span=2.4MHz, [98.8..101.2])";
    }
    void band_text()
    {
        QFETCH(double, center);
        QFETCH(double, span);
        QFETCH(QString, text);
        QString out;
        // The temporary QDebug ends with this statement, so its text has reached `out` before the
        // comparison; trimmed() drops the space QDebug can append.
        QDebug(&out) << Band{center, span};
        QCOMPARE(out.trimmed(), text);
    }

    void display_text_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("transp");
        QTest::addColumn<QString>("text");
        QTest::newRow("file") << 0 << 3 << "File";
        QTest::newRow("hackrf") << 1 << 1 << "HackRF";
        QTest::newRow("pluto usb") << 2 << 1 << "Pluto";
        QTest::newRow("pluto ip") << 2 << 2 << "Pluto [IP]";
        // Transport 3 is accepted with source 0 only in these rows; with source 2 the pair has no
        // text and gives "?".
        QTest::newRow("pluto file transport") << 2 << 3 << "?";
        QTest::newRow("rtl-sdr") << 3 << 1 << "RTL-SDR";
        QTest::newRow("rtl-sdr ip") << 3 << 2 << "RTL-SDR [IP]";
        QTest::newRow("soapysdr") << 4 << 1 << "SoapySDR";
        QTest::newRow("unknown source") << 7 << 1 << "?";
    }
    void display_text()
    {
        QFETCH(int, source);
        QFETCH(int, transp);
        QFETCH(QString, text);
        // The :: is needed because this slot has the same name and would hide the free function.
        QCOMPARE(::display_text(DataSource(source), DataTransp(transp)), text);
    }

    void device_info_equality_ignores_ids_and_path()
    {
        // The two differ in both ids and in the path, and agree in the three texts between, so
        // changing the serial alone must break equality.
        DeviceInfo a{0x1d50, 0x6089, "Great Scott Gadgets", "HackRF One", "abc", "/sys/a"};
        DeviceInfo b{0x0bda, 0x2838, "Great Scott Gadgets", "HackRF One", "abc", "/sys/b"};
        QVERIFY(a == b);
        b.serial = "abd";
        QVERIFY(!(a == b));
        QCOMPARE(usb_ids_text(a), QString("1d50:6089"));
        QCOMPARE(device_kind(a), std::optional<DataSource>(DataSource::HackRF));
        QCOMPARE(device_kind(0x046d, 0xc52b), std::optional<DataSource>());
    }

    void profiles()
    {
        QCOMPARE(DeviceProfile::for_code(1)->name, QString("HackRF"));
        QCOMPARE(DeviceProfile::for_code(2)->sample_size, 4);
        QCOMPARE(DeviceProfile::for_code(3)->freq_max, 1.766e9);
        // Codes 0 and 5 lie just outside the table, and for_code() answers them with null, so a
        // caller must check before dereferencing.
        QVERIFY(DeviceProfile::for_code(0) == nullptr);
        QCOMPARE(DeviceProfile::for_code(4)->data_type, 2);
        QVERIFY(DeviceProfile::for_code(5) == nullptr);
    }

    void pool_reuses_last_released_buffer()
    {
        BufferPool<float> pool(16);
        float* first;
        {
            Vector<float> v = pool.acquire();
            QCOMPARE(v.size(), 16);
            for (float x : v)
                QCOMPARE(x, 0.0f);
            // The address is kept only for comparison; the buffer goes back to the pool when `v`
            // leaves this scope.
            first = v.data();
        }
        QCOMPARE(pool.available(), std::size_t(1));
        Vector<float> again = pool.acquire();
        QCOMPARE(again.data(), first);
        QCOMPARE(pool.allocated(), std::size_t(1));
    }

    void moved_handle_releases_once()
    {
        BufferPool<unsigned char> pool(4);
        {
            Vector<unsigned char> a = pool.acquire();
            Vector<unsigned char> b = std::move(a);
            // The moved-from handle must be empty, or both destructors would return the same
            // buffer and available() would read 2 below.
            QVERIFY(a.empty());
            QVERIFY(!b.empty());
        }
        QCOMPARE(pool.available(), std::size_t(1));
        // A handle kept alive holds its buffer: the pool grows instead.
        Vector<unsigned char> x = pool.acquire();
        Vector<unsigned char> y = pool.acquire();
        QCOMPARE(pool.allocated(), std::size_t(2));
        QVERIFY(x.data() != y.data());
    }

    void file_header_layout()
    {
        // The recording time has eight different bytes, so a wrong byte order shows: little-endian
        // puts 0x08 first, at offset 44, and 0x01 last, at 51.
        FileHeader h = FileHeader::make(20000000, 2400000000ull, 2420000000ull, 1, 1, 262144, 0x0102030405060708ll);
        h.set_block_count(10);
        h.set_duration_ms(500);
        const unsigned char* p = h.data();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(p), 10), QByteArray("IQ-SAMPLEs"));
        QCOMPARE(int(p[10]), 1);
        QCOMPARE(int(p[11]), 1);
        QCOMPARE(FileHeader::read_le<std::uint32_t>(p + 12), 20000000u);
        QCOMPARE(FileHeader::read_le<std::uint64_t>(p + 16), 2400000000ull);
        QCOMPARE(FileHeader::read_le<std::uint64_t>(p + 24), 2420000000ull);
        QCOMPARE(int(p[32]), 1);
        QCOMPARE(int(p[33]), 1);
        QCOMPARE(int(p[34]), 1);
        QCOMPARE(int(p[35]), 1);
        QCOMPARE(FileHeader::read_le<std::uint32_t>(p + 36), 262144u);
        QCOMPARE(FileHeader::read_le<std::uint32_t>(p + 40), 10u);
        // recorded_at sits unaligned at 44.
        QCOMPARE(int(p[44]), 0x08);
        QCOMPARE(int(p[51]), 0x01);
        QCOMPARE(FileHeader::read_le<std::uint32_t>(p + 52), 500u);
        // The fields end at byte 55, and the rest of the 128 bytes must be zero.
        for (int i = 56; i < 128; ++i)
            QCOMPARE(int(p[i]), 0);
        QCOMPARE(h.recorded_at(), 0x0102030405060708ll);
    }

    void header_centre_uses_integer_halving()
    {
        // The edges are 1 Hz apart, so the exact centre would be 100000000.5; integer halving
        // drops the half.
        FileHeader h = FileHeader::make(1, 100000000, 100000001, 1, 1, 262144, 0);
        QCOMPARE(h.center(), 100000000.0);
        QCOMPARE(h.span(), 1.0);
    }

    void exceptions_carry_utf8()
    {
        const FileNotFoundException e("/tmp/нет.iqs");
        QCOMPARE(QString::fromUtf8(e.what()), QString("Файл не найден: /tmp/нет.iqs"));
        QCOMPARE(e.filename(), QString("/tmp/нет.iqs"));
    }

    void meta_types_travel_queued()
    {
        // Registration has to come first: fromName() finds a type by its text and yields an
        // invalid one for a name nobody registered.
        register_meta_types();
        for (const char* name : {"Band", "DataSource", "DataTransp", "StatusMessage", "DeviceInfo",
                                 "std::optional<double>", "std::optional<QString>", "std::optional<FileHeader>"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }
};

QTEST_GUILESS_MAIN(TestTypes)
#include "test_types.moc"
