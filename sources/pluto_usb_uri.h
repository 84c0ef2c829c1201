#pragma once
// Which libiio URI opens the USB Pluto the user selected by its serial (as
// udev reports it). A bare "usb:" context fails with "No such device or
// address" as soon as two Plutos are attached, so the Pluto task asks
// libiio's USB scan for its contexts and picks the one whose description
// ("0456:b673 (Analog Devices Inc. PlutoSDR (ADALM-PLUTO)), serial=…")
// carries that serial. Threads: any; the Pluto thread calls it before
// connecting (a USB scan opens every candidate and takes a while).

#include <QString>

#include <vector>

class PlutoUsbUri
{
public:
    struct Context
    {
        QString uri;          // e.g. "usb:1.5.5"
        QString description;  // as libiio's scan gives it
    };

    // The URI to open for `serial` among the scanned `contexts`: the context
    // with that serial; the only one when there is just one (the serial read
    // through libusb may differ in odd devices, and "usb:" would take it
    // anyway); "usb:" when the scan found none (libiio then says why).
    // Throws Exception when several Plutos are attached and none has `serial`.
    static QString choose(const QString& serial, const std::vector<Context>& contexts);

    // The serial a libiio USB description ends with; empty when it has none.
    static QString serial_of(const QString& description);

    // libiio's USB contexts now; empty (with a warning) when it cannot scan.
    static std::vector<Context> scan();
};
