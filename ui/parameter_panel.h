#pragma once
// The glowmap parameters in the control column: Overlap, Rise and Fade (in
// ms) and Curve, each beside its label. They show the settings of the device
// in effect (Model::settings, which follow the source and the device a chosen
// file names) and write every change straight into them. GUI thread only; the
// main window calls load() whenever the settings in effect may have changed.

#include <QWidget>

class Model;
class QDoubleSpinBox;
class QSpinBox;

class ParameterPanel : public QWidget
{
    Q_OBJECT

public:
    ParameterPanel(QWidget* parent, Model* model);

    // Shows the settings in effect; all boxes are disabled when there are none.
    void load();

private:
    Model* model;
    QDoubleSpinBox* overlap_box;
    QSpinBox* rise_box;
    QSpinBox* fade_box;
    QDoubleSpinBox* curve_box;
};
