#include "ui/ruler_widget.h"

RulerWidget::RulerWidget(QWidget* parent, Model* model) : QWidget(parent), model(model) {}
void RulerWidget::recalc() {}
