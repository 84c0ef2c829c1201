#pragma once
// The start/stop button: three horizontal stripes, bright while running.

#include <QColor>
#include <QPushButton>

class FlagButton : public QPushButton
{
    Q_OBJECT

public:
    explicit FlagButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor top_color;
    QColor middle_color;
    QColor bottom_color;
};
