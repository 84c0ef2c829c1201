/*
 * Keeps one spin box per gain range, with boxes_ and ranges_ sharing the same index. A call to
 * show_gains() rebuilds the rows only if the ranges differ from the last ones, then writes the
 * values in silence, so changed reports edits and not refreshes.
 */
#include "ui/soapy_gain_rows.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <cmath>

SoapyGainRows::SoapyGainRows(QWidget* parent) : QWidget(parent), layout_(new QGridLayout(this))
{
    setObjectName(QStringLiteral("soapy_gains"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setHorizontalSpacing(4);
    layout_->setColumnStretch(0, 1);
}

void SoapyGainRows::show_gains(const QList<SoapyDeviceInfo::GainRange>& ranges, const Gains& values)
{
    if (ranges != ranges_) {
        ranges_ = ranges;
        // takeAt() only detaches the layout item; the widget in it and the item itself are deleted
        // separately.
        while (QLayoutItem* item = layout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        boxes_.clear();
        for (int row = 0; row < ranges_.size(); ++row) {
            const SoapyDeviceInfo::GainRange& r = ranges_[row];
            auto* box = new QDoubleSpinBox(this);
            box->setObjectName(QStringLiteral("soapy_gain_") + r.name);
            box->setSuffix(QStringLiteral(" дБ"));
            box->setKeyboardTracking(false);  // the device gets the value typed, not every keystroke
            box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            box->setFixedWidth(80);
            // A step of zero or less becomes 1. Whole steps show no decimals, others two: 0.5
            // gives 2, 3 gives 0.
            const double step = r.step > 0 ? r.step : 1;
            box->setDecimals(step == std::floor(step) ? 0 : 2);
            box->setSingleStep(step);
            box->setRange(r.min, r.max);
            connect(box, &QDoubleSpinBox::valueChanged, this, [this, name = r.name](double v) { emit changed({name, v}); });
            layout_->addWidget(new QLabel(r.name, this), row, 0, Qt::AlignRight);
            layout_->addWidget(box, row, 1, Qt::AlignRight);
            boxes_.append(box);
        }
    }
    for (int i = 0; i < boxes_.size(); ++i) {
        const QSignalBlocker blocker(boxes_[i]);
        // The last entry with a matching name wins, and setValue() clamps it to the range.
        double v = ranges_[i].min;
        for (const Gain& g : values)
            if (g.key == ranges_[i].name)
                v = g.value.toDouble();
        boxes_[i]->setValue(v);
    }
}
