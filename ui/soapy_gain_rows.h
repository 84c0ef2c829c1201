#pragma once
// The gain controls of a SoapySDR device: one row per gain the device names
// (its own name, a box over its range and step in dB), rebuilt when another
// device with other gains is chosen. A gain the settings hold no value for
// shows the bottom of its range until it is set. GUI thread only.

#include "sources/gain_values.h"
#include "sources/sdr_config.h"

#include <QList>
#include <QWidget>

class QDoubleSpinBox;
class QGridLayout;

class SoapyGainRows : public QWidget
{
    Q_OBJECT

public:
    explicit SoapyGainRows(QWidget* parent);

    // Rows for `ranges` showing `values` (by gain name), without emitting `changed`.
    void show_gains(const QList<SoapyDeviceInfo::GainRange>& ranges, const Gains& values);

signals:
    void changed(Gain gain);

private:
    QGridLayout* layout_;
    QList<SoapyDeviceInfo::GainRange> ranges_;
    QList<QDoubleSpinBox*> boxes_;
};
