#pragma once
// The gain controls in the control column: only those of the selected
// receiver (HackRF: RF amp, LNA, VGA; Pluto: gain mode, hardware gain;
// RTL-SDR: digital AGC, manual gain, tuner gain; SoapySDR: the device's named
// gains), hidden for a file. They
// show and write the gain keys of the device settings (SDRConfig::gains),
// which stay the one record of them; while running, every change is also
// handed to the source task (ScanTask::request_gains), which writes it to the
// device on its own thread. What the running device reports (its gain modes,
// gain range or tuner gains; a value it refused) is read from the task on a
// short timer: a refused value puts the setting and the control back to the
// value in effect and raises one `message`.
// GUI thread only; follows the Model's source_changed, started and stopped.

#include "core/types.h"
#include "sources/gain_values.h"

#include <QTimer>
#include <QWidget>

class Model;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class SoapyGainRows;

class ReceiverControls : public QWidget
{
    Q_OBJECT

public:
    ReceiverControls(QWidget* parent, Model* model);

    // Shows the controls of the source in effect with its settings.
    void load();

    // libhackrf programs a gain between its steps as the step below: so do the boxes.
    static int snap_down(int value, int step) { return value - value % step; }

    // How often a running device's reports are read.
    static constexpr int report_interval_ms = 50;

signals:
    // Status-bar text (Russian rich text) about a refused value.
    void message(QString text, StatusMessage status);

private:
    QWidget* make_hackrf_page();
    QWidget* make_pluto_page();
    QWidget* make_rtlsdr_page();
    QVariant value(const QString& key) const;
    // Writes one gain into the settings in effect and, while running, to the device.
    void write(const Gain& gain);
    void read_report();
    void refused(const GainRefusal& refusal);
    void fill_pluto_choices();
    void fill_tuner_gains();
    QString describe(const QString& key, const QVariant& value) const;

    Model* model;
    QTimer report_timer;
    QWidget* hackrf_page = nullptr;
    QWidget* pluto_page = nullptr;
    QWidget* rtlsdr_page = nullptr;
    SoapyGainRows* soapy_page = nullptr;
    QCheckBox* amp_box = nullptr;
    QSpinBox* lna_box = nullptr;
    QSpinBox* vga_box = nullptr;
    QComboBox* mode_box = nullptr;
    QDoubleSpinBox* hardware_gain_box = nullptr;
    QCheckBox* agc_box = nullptr;
    QCheckBox* manual_box = nullptr;
    QComboBox* tuner_gain_box = nullptr;
    // What the device offered when it last ran; kept for the next run and for after it.
    GainChoices pluto_choices;
    GainChoices rtlsdr_choices;
};
