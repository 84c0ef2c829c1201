#pragma once
// The frequency ruler under the display: the selected device's whole tunable
// range in GHz, the received band, retune by click or drag. GUI thread only.

#include <QWidget>

class Model;

class RulerWidget : public QWidget
{
    Q_OBJECT

public:
    RulerWidget(QWidget* parent, Model* model);

public slots:
    void recalc();

private:
    Model* model;
};
