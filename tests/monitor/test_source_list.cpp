// The device choice for each source and transport: candidates, the remembered
// choice, the fallback and the write-back into the settings.

#include "monitor/source_list.h"

#include "app/config.h"

#include <QStringList>
#include <QTest>

#include <optional>
#include <vector>

// Lets a whole list of attached devices be one cell of the test table.
Q_DECLARE_METATYPE(QList<DeviceInfo>)

namespace {

// Only the ids, serial and path are filled in, so the kind of a device has to be told from its
// ids. The path is built from the serial, "h1" giving /sys/devices/1-h1, and differs whenever the
// serials do.
DeviceInfo device(std::uint16_t vendor_id, std::uint16_t product_id, const char* serial)
{
    DeviceInfo d;
    d.vendor_id = vendor_id;
    d.product_id = product_id;
    d.serial = QString::fromUtf8(serial);
    d.path = QStringLiteral("/sys/devices/1-%1").arg(d.serial);
    return d;
}
DeviceInfo rtlsdr(const char* serial)
{
    return device(0x0bda, 0x2838, serial);
}
DeviceInfo hackrf(const char* serial)
{
    return device(0x1d50, 0x6089, serial);
}
DeviceInfo pluto(const char* serial)
{
    return device(0x0456, 0xb673, serial);
}
// Stands for a device that is no receiver; no row may offer it.
DeviceInfo keyboard(const char* serial)
{
    return device(0x046d, 0xc31c, serial);
}

// The quotes keep an empty selector, shown as "", apart from no selector, shown as nullopt, both
// in the comparison and in the failure message.
QString text(const std::optional<QString>& value)
{
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("nullopt");
}

// Typed on purpose: a table cell must have exactly its column's type, and a bare std::nullopt
// would not match std::optional<QString>.
const std::optional<QString> none;

} // namespace

class TestSourceList : public QObject
{
    Q_OBJECT

private slots:
    void rebuild_data();
    void rebuild();
};

void TestSourceList::rebuild_data()
{
    // The first seven columns are the input, the last four the expected result. Cells are matched
    // to columns by position, so a new column needs a cell at the same place in every row.
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<DataTransp>("transp");
    QTest::addColumn<QList<DeviceInfo>>("devices");
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<std::optional<QString>>("current");
    QTest::addColumn<QStringList>("selectors");
    QTest::addColumn<std::optional<QString>>("selector");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("settings_changed");

    const QStringList ips{"192.168.2.1", "10.0.0.7", "192.168.1.20"};
    // Larger serial first, so the expected order comes from sorting and not from the order of
    // attachment.
    const QList<DeviceInfo> two_rtlsdrs{rtlsdr("00000002"), rtlsdr("00000001")};

    // A choice made by fallback is written back: the memory goes from empty to "00000001", hence
    // settings_changed is true.
    QTest::newRow("USB: nothing remembered, smallest serial chosen and stored")
        << DataSource::RtlSdr << DataTransp::Usb << two_rtlsdrs << ips << QString() << QString() << none
        << QStringList{"00000001", "00000002"} << std::optional<QString>("00000001") << "00000001" << true;
    // The memory already equals the choice, so nothing counts as changed.
    QTest::newRow("USB: remembered and present, kept though not smallest")
        << DataSource::RtlSdr << DataTransp::Usb << two_rtlsdrs << ips << QString() << "00000002" << none
        << QStringList{"00000001", "00000002"} << std::optional<QString>("00000002") << "00000002" << false;
    QTest::newRow("USB: remembered absent, another attached replaces it")
        << DataSource::RtlSdr << DataTransp::Usb << two_rtlsdrs << ips << QString() << "00000009" << none
        << QStringList{"00000001", "00000002"} << std::optional<QString>("00000001") << "00000001" << true;
    // Devices are attached, but none is an RTL-SDR. The earlier selector is dropped along with the
    // memory, and going from "00000009" to empty is a change.
    QTest::newRow("USB: remembered absent, none of the kind attached, memory cleared")
        << DataSource::RtlSdr << DataTransp::Usb << QList<DeviceInfo>{hackrf("h1"), keyboard("k1")} << ips << QString()
        << "00000009" << std::optional<QString>("00000009") << QStringList{} << none << QString() << true;
    // Also ends with an empty memory, but it was empty before, so settings_changed stays false.
    QTest::newRow("USB: nothing remembered, nothing attached, nothing written")
        << DataSource::HackRF << DataTransp::Usb << QList<DeviceInfo>{} << ips << QString() << QString() << none
        << QStringList{} << none << QString() << false;
    // "B" is 0x42, "a" 0x61 and "b" 0x62, so the capital comes first; a sort that ignores case
    // would begin with "a" and choose another device.
    QTest::newRow("USB: serials sorted case-sensitively by code unit")
        << DataSource::HackRF << DataTransp::Usb << QList<DeviceInfo>{hackrf("b"), hackrf("B"), hackrf("a")} << ips
        << QString() << QString() << none << QStringList{"B", "a", "b"} << std::optional<QString>("B") << "B" << true;
    QTest::newRow("USB: other kinds and unknown ids never offered")
        << DataSource::HackRF << DataTransp::Usb
        << QList<DeviceInfo>{rtlsdr("r1"), keyboard("k1"), hackrf("h1"), pluto("p1")} << ips << QString() << "h1"
        << none << QStringList{"h1"} << std::optional<QString>("h1") << "h1" << false;
    QTest::newRow("USB: Pluto serials offered")
        << DataSource::Pluto << DataTransp::Usb << QList<DeviceInfo>{pluto("p2"), hackrf("h1"), pluto("p1")} << ips
        << QString() << QString() << none << QStringList{"p1", "p2"} << std::optional<QString>("p1") << "p1" << true;

    // The Pluto attached over USB is not offered here: with the IP transport the candidates are
    // the presets alone.
    QTest::newRow("IP: presets in stored order, first chosen")
        << DataSource::Pluto << DataTransp::Ip << QList<DeviceInfo>{pluto("p1")} << ips << QString() << QString()
        << none << ips << std::optional<QString>("192.168.2.1") << "192.168.2.1" << true;
    QTest::newRow("IP: remembered preset kept")
        << DataSource::Pluto << DataTransp::Ip << QList<DeviceInfo>{} << ips << QString() << "192.168.1.20" << none
        << ips << std::optional<QString>("192.168.1.20") << "192.168.1.20" << false;
    // The unknown address is not added to the list either; the selectors stay equal to the
    // presets.
    QTest::newRow("IP: remembered address not a preset replaced by the first")
        << DataSource::Pluto << DataTransp::Ip << QList<DeviceInfo>{} << ips << QString() << "172.16.0.1" << none << ips
        << std::optional<QString>("192.168.2.1") << "192.168.2.1" << true;
    QTest::newRow("IP: no presets, nothing offered, memory cleared")
        << DataSource::Pluto << DataTransp::Ip << QList<DeviceInfo>{} << QStringList{} << QString() << "172.16.0.1"
        << none << QStringList{} << none << QString() << true;
    // For an RTL-SDR the column holds the rtl_tcp servers; the Pluto presets stay at their defaults.
    const QStringList servers{"pi.local:1234", "127.0.0.1:1234"};
    QTest::newRow("rtl_tcp: servers in stored order, remembered kept")
        << DataSource::RtlSdr << DataTransp::Ip << two_rtlsdrs << servers << QString() << "127.0.0.1:1234" << none
        << servers << std::optional<QString>("127.0.0.1:1234") << "127.0.0.1:1234" << false;
    // The remembered address looks like a Pluto preset, but it must be cleared and not matched
    // against cfg.pluto, which rebuild receives for every source.
    QTest::newRow("rtl_tcp: no servers, no Pluto preset offered instead")
        << DataSource::RtlSdr << DataTransp::Ip << QList<DeviceInfo>{} << QStringList{} << QString() << "192.168.2.1"
        << none << QStringList{} << none << QString() << true;

    // Here the offered name and the selector differ: the list shows the file, while the selector
    // keeps the value passed in as `current`. The attached RTL-SDRs are ignored and the remembered
    // serial survives.
    QTest::newRow("file: base name offered, selector and settings untouched")
        << DataSource::File << DataTransp::File << two_rtlsdrs << ips << "/data/record/2024-01-01-10-00-00.iqs"
        << "00000002" << std::optional<QString>("earlier") << QStringList{"2024-01-01-10-00-00"}
        << std::optional<QString>("earlier") << "00000002" << false;
    // The name is cut at the first dot and the directory is dropped: "rec/a.b.iqs" gives "a", not
    // "a.b".
    QTest::newRow("file: every extension dropped, empty selector stays empty")
        << DataSource::File << DataTransp::File << QList<DeviceInfo>{} << ips << "rec/a.b.iqs" << QString() << none
        << QStringList{"a"} << none << QString() << false;
}

void TestSourceList::rebuild()
{
    QFETCH(DataSource, source);
    QFETCH(DataTransp, transp);
    QFETCH(QList<DeviceInfo>, devices);
    QFETCH(QStringList, ips);
    QFETCH(QString, filename);
    QFETCH(QString, remembered);
    QFETCH(std::optional<QString>, current);

    // A fresh local Config for each row, so what rebuild writes back cannot reach the next row or
    // the global settings.
    Config cfg;
    // The one `ips` column serves two settings: rtl_tcp servers for an RTL-SDR, Pluto presets for
    // every other source.
    if (source == DataSource::RtlSdr)
        cfg.rtlsdr.servers = ips;
    else
        cfg.pluto.ips = ips;
    // A replayed file uses the settings of the device that recorded it.
    SDRConfig* settings = source == DataSource::Pluto    ? static_cast<SDRConfig*>(&cfg.pluto)
                          : source == DataSource::RtlSdr ? static_cast<SDRConfig*>(&cfg.rtlsdr)
                                                         : static_cast<SDRConfig*>(&cfg.hackrf);
    // Must be set before the call, since rebuild reads the remembered choice through this pointer
    // and may overwrite it. The file rows land on the HackRF settings, which must come back
    // unchanged.
    settings->selector = remembered;

    const std::vector<DeviceInfo> attached(devices.begin(), devices.end());
    // Results come back two ways: the list by value, the remembered choice through `settings`.
    const SourceList list = SourceList::rebuild(source, transp, attached, cfg.pluto, filename, settings, current);

    // QTEST compares with the named column and needs the same type on both sides, hence the
    // conversion to QStringList.
    QTEST(QStringList(list.selectors), "selectors");
    QFETCH(std::optional<QString>, selector);
    QCOMPARE(text(list.selector), text(selector));
    // Read after the call, so this sees the write-back, or that there was none.
    QTEST(settings->selector, "stored");
    QTEST(list.settings_changed, "settings_changed");
}

// A core application is enough, as the test opens no window and waits for no events.
QTEST_GUILESS_MAIN(TestSourceList)
#include "test_source_list.moc"
