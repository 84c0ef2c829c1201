/*
 * Paints a checkable button entirely by itself, as three stripes whose brightness shows its state;
 * the base class's painting is not called, so the focus frame is drawn here too.
 */
#include "ui/flag_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

FlagButton::FlagButton(QWidget* parent) : QPushButton(parent)
{
    top_color = Qt::white;
    middle_color = Qt::blue;
    bottom_color = Qt::red;
    setMinimumSize(60, 60);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

void FlagButton::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    const int third = h / 3;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The order of the tests sets the priority: disabled beats checked, and checked beats hover.
    // darker(300) divides the brightness by 3, so hovering (250) looks slightly brighter than
    // idle.
    const auto shade = [this](const QColor& color) {
        if (!isEnabled())
            return color.darker(500);
        if (isChecked())
            return color;
        if (testAttribute(Qt::WA_UnderMouse))
            return color.darker(250);
        return color.darker(300);
    };

    // The bottom stripe goes over the lower part of the middle one, so an
    // odd pixel always ends up in the middle.
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(0, 0, w, third), shade(top_color));
    // With h = 62, third is 20: this covers rows 20 to 61, and the bottom stripe then takes 42 to
    // 61, leaving 22 rows.
    painter.fillRect(QRect(0, third, w, h - third), shade(middle_color));
    painter.fillRect(QRect(0, h - third, w, third), shade(bottom_color));

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = QRect(0, 0, w, h);
        option.backgroundColor = palette().color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
