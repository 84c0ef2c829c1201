#pragma once
// The choice of a concrete device for the selected source and transport:
// candidates from the attached USB devices, the Pluto network presets, the
// rtl_tcp servers or the replay file, preferring the remembered one. GUI thread.

#include "core/types.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

class SDRConfig;
class PlutoConfig;

struct SourceList
{
    QList<QString> selectors;
    std::optional<QString> selector;
    // True when the settings' remembered selector was rewritten; the caller
    // then emits Config::changed (rebuild itself emits nothing).
    bool settings_changed = false;

    // devices: the monitor's devices (copied under its mutex); settings may be
    // null. Writes the choice back into settings->selector. For the file
    // source the result's selector is current and settings are left alone.
    static SourceList rebuild(DataSource source, DataTransp transp, const std::vector<DeviceInfo>& devices,
                              const PlutoConfig& pluto, const QString& filename, SDRConfig* settings,
                              const std::optional<QString>& current);

    // The last SoapySDR entry: choosing it enumerates again (network devices come and go).
    static const QString soapy_refresh;

    // A selector as the user is shown it: a HackRF serial without its leading zeros,
    // a SoapySDR device by its label.
    static QString selector_text(DataSource source, const QString& selector);
};
