#include "ui/key_filter.h"

#include <QKeyEvent>

bool KeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (key_event->key() == Qt::Key_R) {
            if (event->type() == QEvent::KeyPress)
                emit key_pressed(Qt::Key_R, key_event->isAutoRepeat());
            else
                emit key_released(Qt::Key_R, key_event->isAutoRepeat());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
