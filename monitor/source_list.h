#pragma once
// The choice of a concrete device for the selected source and transport:
// candidates from the attached USB devices, the Pluto network presets or the
// replay file, preferring the remembered one. GUI thread.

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
    // True when the settings' remembered selector was rewritten.
    bool settings_changed = false;

    // devices: the monitor's devices (copied under its mutex); settings may be null.
    static SourceList rebuild(DataSource source, DataTransp transp, const std::vector<DeviceInfo>& devices,
                              const PlutoConfig& pluto, const QString& filename, SDRConfig* settings,
                              const std::optional<QString>& current);
};
