// Choosing the libiio URI of the selected USB Pluto from a USB scan: the
// serial in each context's description, several Plutos attached, none, and
// serials that only look alike.

#include "core/exception.h"
#include "sources/pluto_usb_uri.h"

#include <QTest>

namespace {

// A scan result as libiio 0.24 describes a Pluto.
PlutoUsbUri::Context pluto(const QString& uri, const QString& serial)
{
    return {uri, QStringLiteral("0456:b673 (Analog Devices Inc. PlutoSDR (ADALM-PLUTO)), serial=%1").arg(serial)};
}

const QString first = QStringLiteral("1044734c96050013f7ff2700e9e11f8cf6");
const QString second = QStringLiteral("10447354119600050f003000d1964b2c2f");

}  // namespace

Q_DECLARE_METATYPE(std::vector<PlutoUsbUri::Context>)

class TestPlutoUsbUri : public QObject
{
    Q_OBJECT

private slots:
    void serial_of_data();
    void serial_of();
    void choose_data();
    void choose();
};

void TestPlutoUsbUri::serial_of_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("serial");

    QTest::newRow("pluto") << pluto("usb:1.5.5", first).description << first;
    QTest::newRow("no serial string") << pluto("usb:1.5.5", "").description << "";
    QTest::newRow("trailing space") << pluto("usb:1.5.5", first + " ").description << first;
    // Product names may hold commas and "serial" too: the last field counts.
    QTest::newRow("product with serial in it") << "0456:b673 (Maker X, serial=0 Pluto), serial=42" << "42";
    QTest::newRow("no serial field") << "0456:b673 (Analog Devices Inc. PlutoSDR)" << "";
}

void TestPlutoUsbUri::serial_of()
{
    QFETCH(QString, description);
    QFETCH(QString, serial);
    QCOMPARE(PlutoUsbUri::serial_of(description), serial);
}

void TestPlutoUsbUri::choose_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<std::vector<PlutoUsbUri::Context>>("contexts");
    QTest::addColumn<QString>("uri");    // expected, when no error
    QTest::addColumn<QString>("error");  // expected text, empty: none

    const auto one = pluto("usb:1.5.5", first);
    const auto two = pluto("usb:3.9.5", second);
    QTest::newRow("one, selected") << first << std::vector{one} << "usb:1.5.5" << "";
    QTest::newRow("two, first selected") << first << std::vector{one, two} << "usb:1.5.5" << "";
    QTest::newRow("two, second selected") << second << std::vector{one, two} << "usb:3.9.5" << "";
    QTest::newRow("two, listed the other way") << second << std::vector{two, one} << "usb:3.9.5" << "";
    // libiio could not read the serial (or it differs): the only Pluto is the one meant.
    QTest::newRow("one, other serial") << second << std::vector{one} << "usb:1.5.5" << "";
    QTest::newRow("none found") << first << std::vector<PlutoUsbUri::Context>{} << "usb:" << "";
    QTest::newRow("two, neither selected")
        << "0123" << std::vector{one, two} << ""
        << "2 Plutos are attached and none has serial 0123 (found: " + first + ", " + second + ")";
    // A serial that is only the start of another one is not that one.
    QTest::newRow("two, prefix of a serial")
        << first.left(10) << std::vector{one, two} << ""
        << "2 Plutos are attached and none has serial " + first.left(10) + " (found: " + first + ", " + second + ")";
    QTest::newRow("two, no serial selected")
        << "" << std::vector{one, two} << ""
        << "2 Plutos are attached and none has serial \"\" (found: " + first + ", " + second + ")";
}

void TestPlutoUsbUri::choose()
{
    QFETCH(QString, serial);
    QFETCH(std::vector<PlutoUsbUri::Context>, contexts);
    QFETCH(QString, uri);
    QFETCH(QString, error);

    QString got;
    QString text;
    try {
        got = PlutoUsbUri::choose(serial, contexts);
    } catch (const Exception& e) {
        text = e.message();
    }
    QCOMPARE(text, error);
    QCOMPARE(got, uri);
}

QTEST_GUILESS_MAIN(TestPlutoUsbUri)
#include "test_pluto_usb_uri.moc"
