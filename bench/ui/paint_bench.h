#pragma once
// What the painting benchmarks share: the process's CPU clock and synthetic mouse input.
// GUI thread only.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <ctime>

namespace paint_bench {

// CPU time of the whole process (the GUI thread and Qt's painting threads), in ms.
inline double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

inline void mouse(QWidget& widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos)
{
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace paint_bench
