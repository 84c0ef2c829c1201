#include "ui/flag_button.h"

FlagButton::FlagButton(QWidget* parent) : QPushButton(parent) {}
void FlagButton::paintEvent(QPaintEvent* event) { QPushButton::paintEvent(event); }
