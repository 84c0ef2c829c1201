#pragma once
// The gain settings of a receiver by their INI keys ("amp", "lna_gain", ...),
// in the order the device is programmed, and what a running device reports
// about them. Plain values: the GUI thread and the source thread copy them
// under the task mutex (ScanTask::request_gains, ScanTask::gain_report).

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct Gain
{
    QString key;
    QVariant value;

    bool operator==(const Gain&) const = default;
};

using Gains = QList<Gain>;

// A value the device refused, the value still in effect (invalid when the
// device never took one) and the device library's error text.
struct GainRefusal
{
    Gain wanted;
    QVariant in_effect;
    QString error;
};

// What the open device offers: the Pluto's gain modes and its hardware gain
// range (min, step, max in dB), the RTL-SDR tuner's gains in tenths of a dB.
// Empty lists: not read (yet), the controls keep their built-in choices.
struct GainChoices
{
    QStringList modes;
    QList<double> range;
    QList<int> values;

    bool operator==(const GainChoices&) const = default;
};

struct GainReport
{
    QList<GainRefusal> refusals;  // since the last report
    GainChoices choices;
};
