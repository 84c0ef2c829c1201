/*
 * Builds four number boxes and ties each to the settings that Model::settings returns at that
 * moment. An edit travels from a box's valueChanged handler into the settings and ends in
 * notify_changed; load() goes the other way and fills the boxes. Both paths meet in the handlers,
 * which compare before they write, so filling a box with the value already stored notifies nobody.
 */
#include "ui/parameter_panel.h"

#include "core/types.h"
#include "engine/model.h"
#include "sources/sdr_config.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QDoubleSpinBox* make_double_box(QWidget* parent, int decimals, float minimum, float maximum, float step)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setDecimals(decimals);
    // The bounds arrive as floats and are rounded to the box's decimals, so 0.01f, slightly below
    // 0.01, becomes 0.010; setDecimals therefore has to come first.
    box->setRange(double(minimum), double(maximum));
    box->setSingleStep(double(step));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFixedWidth(80);
    return box;
}

QSpinBox* make_ms_box(QWidget* parent, int minimum, int maximum, int step)
{
    auto* box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setSuffix(QStringLiteral(" мс"));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFixedWidth(80);
    return box;
}

// The returned row has no parent yet: the caller's addLayout takes ownership of it, while the
// label belongs to `parent` from the start.
QHBoxLayout* labelled_row(QWidget* parent, const QString& text, QWidget* control)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text, parent));
    row->addWidget(control);
    return row;
}

}  // namespace

ParameterPanel::ParameterPanel(QWidget* parent, Model* model)
    : QWidget(parent),
      model(model),
      overlap_box(make_double_box(this, 3, 0.01f, 5.0f, 0.005f)),
      rise_box(make_ms_box(this, 1, 100, 1)),
      fade_box(make_ms_box(this, 10, 1000, 10)),
      curve_box(make_double_box(this, 2, 0.1f, 1.0f, 0.01f))
{
    overlap_box->setObjectName(QStringLiteral("overlap_box"));
    rise_box->setObjectName(QStringLiteral("rise_box"));
    fade_box->setObjectName(QStringLiteral("fade_box"));
    curve_box->setObjectName(QStringLiteral("curve_box"));
    connect(overlap_box, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        // The settings are fetched anew for each change, because another device may be in effect
        // by now. The test uses the same float conversion as the write, so a stored 0.2f shown as
        // 0.200 compares equal.
        if (SDRConfig* s = this->model->settings(); s && float(v) != s->overlap.load()) {
            s->overlap = float(v);
            s->notify_changed();
        }
    });
    connect(rise_box, &QSpinBox::valueChanged, this, [this](int v) {
        // The box counts milliseconds and the settings seconds: 12 becomes 0.012.
        if (SDRConfig* s = this->model->settings(); s && float(v * 0.001) != s->rise_time.load()) {
            s->rise_time = float(v * 0.001);
            s->notify_changed();
        }
    });
    connect(fade_box, &QSpinBox::valueChanged, this, [this](int v) {
        if (SDRConfig* s = this->model->settings(); s && float(v * 0.001) != s->fade_time.load()) {
            s->fade_time = float(v * 0.001);
            s->notify_changed();
        }
    });
    connect(curve_box, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (SDRConfig* s = this->model->settings(); s && float(v) != s->curve.load()) {
            s->curve = float(v);
            s->notify_changed();
        }
    });

    // The column's own spacing: no margins of its own, the same gaps as when
    // the rows stood in the column directly.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(20);
    layout->addLayout(labelled_row(this, QStringLiteral("Overlap"), overlap_box));
    layout->addSpacing(10);
    layout->addLayout(labelled_row(this, QStringLiteral("Rise"), rise_box));
    layout->addLayout(labelled_row(this, QStringLiteral("Fade"), fade_box));
    layout->addSpacing(10);
    layout->addLayout(labelled_row(this, QStringLiteral("Curve"), curve_box));
}

void ParameterPanel::load()
{
    const SDRConfig* s = model->settings();
    for (QWidget* box : {static_cast<QWidget*>(overlap_box), static_cast<QWidget*>(rise_box),
                         static_cast<QWidget*>(fade_box), static_cast<QWidget*>(curve_box)})
        box->setEnabled(s != nullptr);
    if (!s)
        return;
    // Read everything first: each box writes its (clamped) value back as it changes.
    const double overlap = s->overlap.load();
    // Rounding is needed because 0.009f times 1000 gives 8.9999996, which a plain int conversion
    // would turn into 8; the handler would then store 0.008.
    const int rise = int(round_half_away(double(s->rise_time.load()) * 1000));
    const int fade = int(round_half_away(double(s->fade_time.load()) * 1000));
    const double curve = s->curve.load();
    overlap_box->setValue(overlap);
    rise_box->setValue(rise);
    fade_box->setValue(fade);
    // A stored 0.256 is rounded to 0.26 here, and the handler stores 0.26 if that changes the box.
    curve_box->setValue(curve);
}
