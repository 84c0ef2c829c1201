/*
 * Keeps three things in step: the gain widgets, the stored settings and the running device. An
 * edit goes through write(), which stores it and, during a run, hands the whole gain set to the
 * source task. load() goes the other way, filling the widgets from the settings with the signals
 * of this class's own boxes blocked, so that showing a value does not write it. A timer that runs
 * between the Model's started and stopped signals polls the task's report: newly reported choices
 * are cached and shown, and a refused value is rolled back by refused().
 */
#include "ui/receiver_controls.h"

#include "app/config.h"
#include "engine/model.h"
#include "sources/scan_task.h"
#include "sources/sdr_config.h"
#include "ui/soapy_gain_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString db_suffix = QStringLiteral(" дБ");
// Offered until a Pluto run has reported its own modes.
const QStringList builtin_modes{QStringLiteral("manual"), QStringLiteral("slow_attack"), QStringLiteral("fast_attack"),
                                QStringLiteral("hybrid")};
// Minimum, step and maximum in dB, the order in which fill_pluto_choices() indexes it.
const QList<double> builtin_range{-3, 1, 71};

// An integer box on a grid of `singleStep` from 0: a value typed between two
// steps becomes the step below once the edit ends.
class StepSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    // Intermediate lets typing go on yet makes Qt call fixup() when the edit ends. With a step of
    // 8, 24 is Acceptable, while 20 leaves a remainder of 4 and is Intermediate.
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QSpinBox::validate(text, pos);
        if (state != QValidator::Acceptable)
            return state;
        return valueFromText(text) % singleStep() == 0 ? QValidator::Acceptable : QValidator::Intermediate;
    }
    // Asks the base class's validate(), since the override above turns down exactly the values to
    // be repaired here. With a step of 8, "20" becomes 20 - 4 = 16. Text the base class does not
    // accept, such as a number out of range, is left as typed.
    void fixup(QString& text) const override
    {
        int pos = 0;
        QString copy = text;
        if (QSpinBox::validate(copy, pos) == QValidator::Acceptable)
            text = prefix() + textFromValue(ReceiverControls::snap_down(valueFromText(copy), singleStep())) + suffix();
    }
};

// The step must be above zero because validation takes a remainder by it, and the maximum should
// be a multiple of it, as 40 is of 8 and 62 of 2, so that the top value lies on the grid.
QSpinBox* make_step_box(QWidget* parent, const char* name, int maximum, int step)
{
    auto* box = new StepSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, maximum);
    box->setSingleStep(step);
    box->setSuffix(db_suffix);
    box->setKeyboardTracking(false);  // the device gets the value typed, not every keystroke
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFixedWidth(76);  // beside the Amp box: a little narrower than the column's other boxes
    return box;
}

// Two rows: what is switched on the left, labelled values on the right.
QGridLayout* page_layout(QWidget* page)
{
    // Column 0 takes the spare width, which pushes the values in column 2 to the right edge.
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(4);
    layout->setColumnStretch(0, 1);
    return layout;
}

// A label from column `first` on, right-aligned against its control in column 2.
void add_value(QGridLayout* layout, int row, const QString& label, QWidget* control, int first = 1)
{
    // The span ends the label just before column 2: first = 1 gives it one column, first = 0 gives
    // it columns 0 and 1 where no checkbox shares the row.
    layout->addWidget(new QLabel(label, layout->parentWidget()), row, first, 1, 2 - first, Qt::AlignRight);
    layout->addWidget(control, row, 2, Qt::AlignRight);
}

QString on_off(bool on)
{
    return on ? QStringLiteral("вкл.") : QStringLiteral("выкл.");
}

QString tenths_db(int tenths)
{
    return QString::number(tenths / 10.0, 'f', 1) + db_suffix;
}

}  // namespace

ReceiverControls::ReceiverControls(QWidget* parent, Model* model) : QWidget(parent), model(model), report_timer(this)
{
    setObjectName(QStringLiteral("receiver_controls"));
    report_timer.setObjectName(QStringLiteral("gain_report_timer"));
    report_timer.setInterval(report_interval_ms);
    connect(&report_timer, &QTimer::timeout, this, &ReceiverControls::read_report);

    // Two rows for any receiver, without a heading: the column is about full.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pages have to exist before load() at the end of the constructor, which shows or hides
    // all four and uses their boxes.
    hackrf_page = make_hackrf_page();
    pluto_page = make_pluto_page();
    rtlsdr_page = make_rtlsdr_page();
    soapy_page = new SoapyGainRows(this);
    connect(soapy_page, &SoapyGainRows::changed, this, &ReceiverControls::write);
    for (QWidget* page : {hackrf_page, pluto_page, rtlsdr_page, static_cast<QWidget*>(soapy_page)})
        layout->addWidget(page);

    connect(model, &Model::source_changed, this, &ReceiverControls::load);
    // Another SoapySDR device may name other gains.
    connect(model, &Model::selector_changed, this, [this] {
        // this-> is needed: the constructor's parameter of the same name hides the member, and the
        // lambda does not capture that parameter.
        if (this->model->source() == DataSource::Soapy)
            load();
    });
    // Reads one report at once instead of waiting for the first tick.
    connect(model, &Model::started, this, [this] {
        report_timer.start();
        read_report();
    });
    connect(model, &Model::stopped, this, [this] {
        // Polling ends before the reload, which still shows the choices cached during the run.
        report_timer.stop();
        load();
    });
    load();
}

QWidget* ReceiverControls::make_hackrf_page()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("hackrf_gains"));
    amp_box = new QCheckBox(QStringLiteral("Amp"), page);
    amp_box->setObjectName(QStringLiteral("amp_box"));
    amp_box->setToolTip(QStringLiteral("RF amp"));
    lna_box = make_step_box(page, "lna_box", 40, 8);
    vga_box = make_step_box(page, "vga_box", 62, 2);
    connect(amp_box, &QCheckBox::toggled, this, [this](bool on) { write({QStringLiteral("amp"), on}); });
    connect(lna_box, &QSpinBox::valueChanged, this, [this](int v) { write({QStringLiteral("lna_gain"), v}); });
    connect(vga_box, &QSpinBox::valueChanged, this, [this](int v) { write({QStringLiteral("vga_gain"), v}); });
    QGridLayout* layout = page_layout(page);
    layout->addWidget(amp_box, 0, 0);
    add_value(layout, 0, QStringLiteral("LNA"), lna_box);
    add_value(layout, 1, QStringLiteral("VGA"), vga_box);
    return page;
}

QWidget* ReceiverControls::make_pluto_page()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("pluto_gains"));
    mode_box = new QComboBox(page);
    mode_box->setObjectName(QStringLiteral("gain_mode_box"));
    mode_box->setFixedWidth(100);
    hardware_gain_box = new QDoubleSpinBox(page);
    hardware_gain_box->setObjectName(QStringLiteral("hardware_gain_box"));
    hardware_gain_box->setSuffix(db_suffix);
    hardware_gain_box->setKeyboardTracking(false);
    hardware_gain_box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hardware_gain_box->setFixedWidth(80);
    // The gain box applies in manual mode alone. It is switched here because write() does not
    // reload the page; fill_pluto_choices() blocks this signal and so sets the same state itself.
    connect(mode_box, &QComboBox::currentTextChanged, this, [this](const QString& mode) {
        hardware_gain_box->setEnabled(mode == QLatin1String("manual"));
        write({QStringLiteral("gain_mode"), mode});
    });
    connect(hardware_gain_box, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { write({QStringLiteral("gain"), float(v)}); });
    QGridLayout* layout = page_layout(page);
    add_value(layout, 0, QStringLiteral("Mode"), mode_box, 0);
    add_value(layout, 1, QStringLiteral("Gain"), hardware_gain_box, 0);
    return page;
}

QWidget* ReceiverControls::make_rtlsdr_page()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("rtlsdr_gains"));
    agc_box = new QCheckBox(QStringLiteral("AGC"), page);
    agc_box->setObjectName(QStringLiteral("agc_box"));
    agc_box->setToolTip(QStringLiteral("Digital AGC"));
    manual_box = new QCheckBox(QStringLiteral("Manual"), page);
    manual_box->setObjectName(QStringLiteral("manual_box"));
    manual_box->setToolTip(QStringLiteral("Manual tuner gain"));
    tuner_gain_box = new QComboBox(page);
    tuner_gain_box->setObjectName(QStringLiteral("tuner_gain_box"));
    tuner_gain_box->setFixedWidth(80);
    connect(agc_box, &QCheckBox::toggled, this, [this](bool on) { write({QStringLiteral("agc"), on}); });
    // load() blocks this signal too and repeats the enabling by hand.
    connect(manual_box, &QCheckBox::toggled, this, [this](bool on) {
        tuner_gain_box->setEnabled(on);
        write({QStringLiteral("gain_manual"), on});
    });
    connect(tuner_gain_box, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means that no entry is current, so there is no gain to write. The item
        // data holds the gain in tenths of a dB, apart from the text shown.
        if (index >= 0)
            write({QStringLiteral("gain"), tuner_gain_box->itemData(index).toInt()});
    });
    QGridLayout* layout = page_layout(page);
    layout->addWidget(agc_box, 0, 0);
    layout->addWidget(manual_box, 0, 1, 1, 2, Qt::AlignRight);
    add_value(layout, 1, QStringLiteral("Tuner"), tuner_gain_box, 0);
    return page;
}

// Gives an invalid QVariant when there are no settings or the key is not among their gains; the
// callers' conversions turn that into false, 0 or an empty string.
QVariant ReceiverControls::value(const QString& key) const
{
    if (const SDRConfig* s = model->settings())
        for (const Gain& g : s->gains())
            if (g.key == key)
                return g.value;
    return {};
}

void ReceiverControls::load()
{
    const DataSource source = model->source();
    // With a file as source, or without settings, the whole widget is hidden and its boxes keep
    // their last contents.
    const bool device = source != DataSource::File && model->settings();
    setVisible(device);
    hackrf_page->setVisible(device && source == DataSource::HackRF);
    pluto_page->setVisible(device && source == DataSource::Pluto);
    rtlsdr_page->setVisible(device && source == DataSource::RtlSdr);
    soapy_page->setVisible(device && source == DataSource::Soapy);
    if (!device)
        return;
    // Shown without writing back: a stored value between two steps stays as stored
    // (libhackrf programs the step below, which is what the box shows).
    const QSignalBlocker amp_blocker(amp_box), lna_blocker(lna_box), vga_blocker(vga_box);
    const QSignalBlocker agc_blocker(agc_box), manual_blocker(manual_box);
    switch (source) {
    case DataSource::HackRF:
        amp_box->setChecked(value(QStringLiteral("amp")).toBool());
        // A stored 20 with a step of 8 is shown as 16, while the setting remains 20.
        lna_box->setValue(snap_down(value(QStringLiteral("lna_gain")).toInt(), lna_box->singleStep()));
        vga_box->setValue(snap_down(value(QStringLiteral("vga_gain")).toInt(), vga_box->singleStep()));
        break;
    case DataSource::Pluto:
        fill_pluto_choices();
        break;
    case DataSource::RtlSdr:
        agc_box->setChecked(value(QStringLiteral("agc")).toBool());
        manual_box->setChecked(value(QStringLiteral("gain_manual")).toBool());
        tuner_gain_box->setEnabled(manual_box->isChecked());
        fill_tuner_gains();
        break;
    case DataSource::Soapy: {
        // info may be null when the config has no record of the selected device; the rows then get
        // an empty list of ranges along with the stored gains.
        const SoapyDeviceInfo* info = config().soapy.device(model->selector().value_or(QString()));
        soapy_page->show_gains(info ? info->gains : QList<SoapyDeviceInfo::GainRange>(), config().soapy.gains());
        break;
    }
    default: break;
    }
}

void ReceiverControls::fill_pluto_choices()
{
    // clear() and addItems() change the current entry, and a new range can move the value.
    // Unblocked, those passing states would be written to the settings and, during a run, sent to
    // the device.
    const QSignalBlocker mode_blocker(mode_box), gain_blocker(hardware_gain_box);
    const QString mode = value(QStringLiteral("gain_mode")).toString();
    QStringList modes = pluto_choices.modes.isEmpty() ? builtin_modes : pluto_choices.modes;
    if (!modes.contains(mode))
        modes.append(mode);  // an edited INI's mode is kept, never silently replaced
    mode_box->clear();
    mode_box->addItems(modes);
    mode_box->setCurrentText(mode);
    // Elements 0 to 2 are read below, so a reported range that is not empty must hold three
    // numbers.
    const QList<double>& range = pluto_choices.range.isEmpty() ? builtin_range : pluto_choices.range;
    // A step of 1 needs no decimals, a step of 0.25 gets two. This comes before the range and the
    // value because the box rounds both to its decimals.
    hardware_gain_box->setDecimals(range[1] == std::floor(range[1]) ? 0 : 2);
    hardware_gain_box->setSingleStep(range[1]);
    // Set before the value, which is clamped to the range: a new box runs from 0 to 99.99 and
    // would turn a stored -3 into 0.
    hardware_gain_box->setRange(range[0], range[2]);
    hardware_gain_box->setValue(value(QStringLiteral("gain")).toDouble());
    hardware_gain_box->setEnabled(mode == QLatin1String("manual"));
}

void ReceiverControls::fill_tuner_gains()
{
    const QSignalBlocker blocker(tuner_gain_box);
    const int gain = value(QStringLiteral("gain")).toInt();
    // The tuner's own list once the stick has been open, else the stored value. A
    // stored value the tuner lacks shows as its nearest gain (librtlsdr picks that
    // one), without rewriting the setting.
    const QList<int> gains = rtlsdr_choices.values.isEmpty() ? QList<int>{gain} : rtlsdr_choices.values;
    tuner_gain_box->clear();
    // The strict comparison below keeps the earlier entry on a tie: with gains 90 and 110 and a
    // stored 100, entry 0 stays selected. The list has at least one element here, so index 0 is
    // valid.
    int nearest = 0;
    for (int i = 0; i < gains.size(); ++i) {
        tuner_gain_box->addItem(tenths_db(gains[i]), gains[i]);
        if (std::abs(gains[i] - gain) < std::abs(gains[nearest] - gain))
            nearest = i;
    }
    tuner_gain_box->setCurrentIndex(nearest);
}

// Common end of all edits. A value equal to the stored one is dropped, so it causes neither a
// change notice nor a device request.
void ReceiverControls::write(const Gain& gain)
{
    SDRConfig* s = model->settings();
    if (!s || model->source() == DataSource::File || value(gain.key) == gain.value)
        return;
    s->set_gain(gain);
    // Comes after set_gain() so that listeners reading the settings find the new value.
    s->notify_changed();
    if (model->running())
        if (ScanTask* task = model->source_task())
            task->request_gains(s->gains());
}

void ReceiverControls::read_report()
{
    // The task can be null even during a run, hence the second test.
    ScanTask* task = model->running() ? model->source_task() : nullptr;
    if (!task || model->source() == DataSource::File)
        return;
    const GainReport report = task->gain_report();
    // Sources other than Pluto share the second cache, but an empty report changes neither.
    GainChoices& known = model->source() == DataSource::Pluto ? pluto_choices : rtlsdr_choices;
    // Comparing with the cache limits the reload to real changes; otherwise a tick every 50 ms
    // would refill boxes the user may be editing.
    if (report.choices != GainChoices{} && report.choices != known) {
        known = report.choices;
        load();
    }
    // Handled after the choices, so that a rollback is shown with the newest lists.
    for (const GainRefusal& refusal : report.refusals)
        refused(refusal);
}

void ReceiverControls::refused(const GainRefusal& refusal)
{
    const QString& key = refusal.wanted.key;
    // If LNA 24 is refused with 16 in effect, a setting still at 24 goes back to 16. If the user
    // has meanwhile chosen 32, the setting stays at 32 and just the message is raised.
    SDRConfig* s = model->settings();
    // Put back only what still stands: the user may have moved on since.
    if (s && refusal.in_effect.isValid() && value(key) == refusal.wanted.value) {
        s->set_gain({key, refusal.in_effect});
        s->notify_changed();
        load();
        // The task was last asked for the refused value, so it is handed the restored set to agree
        // with the settings again.
        if (ScanTask* task = model->source_task())
            task->request_gains(s->gains());
    }
    // The message is rich text, so a "<" or "&" in the device's error must be escaped to appear as
    // written. Passing both values to one arg() call also keeps a "%1" inside the first from being
    // replaced by the second.
    QString text = QStringLiteral("Устройство не приняло <b>%1</b>: %2")
                       .arg(describe(key, refusal.wanted.value).toHtmlEscaped(), refusal.error.toHtmlEscaped());
    // Without a known value in effect there is nothing to roll back to; the setting stays and the
    // message leaves this part out.
    if (refusal.in_effect.isValid())
        text += QStringLiteral(", действует <b>%1</b>").arg(describe(key, refusal.in_effect).toHtmlEscaped());
    emit message(text, StatusMessage::Error);
}

QString ReceiverControls::describe(const QString& key, const QVariant& v) const
{
    if (key == QLatin1String("amp"))
        return QStringLiteral("RF amp ") + on_off(v.toBool());
    if (key == QLatin1String("lna_gain"))
        return QStringLiteral("LNA ") + QString::number(v.toInt()) + db_suffix;
    if (key == QLatin1String("vga_gain"))
        return QStringLiteral("VGA ") + QString::number(v.toInt()) + db_suffix;
    if (key == QLatin1String("gain_mode"))
        return QStringLiteral("Mode ") + v.toString();
    if (key == QLatin1String("agc"))
        return QStringLiteral("Digital AGC ") + on_off(v.toBool());
    if (key == QLatin1String("gain_manual"))
        return QStringLiteral("Manual gain ") + on_off(v.toBool());
    // SoapySDR gains go by the device's own names, so the key itself is the label. Testing the
    // source first keeps a gain named "gain" from taking the wording below.
    if (model->source() == DataSource::Soapy)
        return key + QLatin1Char(' ') + QString::number(v.toDouble()) + db_suffix;
    // Both RTL-SDR and Pluto use the key "gain", in different units: 297 from the former reads
    // "Tuner 29.7", while 30 from the latter falls through to "Gain 30".
    if (key == QLatin1String("gain") && model->source() == DataSource::RtlSdr)
        return QStringLiteral("Tuner ") + tenths_db(v.toInt());
    return QStringLiteral("Gain ") + QString::number(v.toDouble()) + db_suffix;
}
