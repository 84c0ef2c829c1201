#pragma once
// Application-wide filter that turns every R key event into a signal and consumes it,
// so holding R records wherever the focus is. GUI thread only.

#include <QObject>

class KeyFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void key_pressed(Qt::Key key, bool auto_repeat);
    void key_released(Qt::Key key, bool auto_repeat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
