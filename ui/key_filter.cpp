#include "ui/key_filter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

namespace {

std::chrono::milliseconds steady_now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// A control that types the letters it gets.
bool text_entry(const QWidget* widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return !edit->isReadOnly() && !qobject_cast<const QAbstractSpinBox*>(edit->parentWidget());
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return !edit->isReadOnly();
    return false;
}

// Whether the keyboard is the application's rather than a popup's, a menu's or a dialog's.
// The window the event is for counts as well as what is open now: a popup list closes
// on the shortcut check of Escape, before the key press itself comes to its window.
bool application_has_keyboard(const QObject* watched)
{
    if (!qobject_cast<const QApplication*>(QCoreApplication::instance()))
        return true;  // no widgets at all
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    Qt::WindowType kind = Qt::Window;
    if (const auto* widget = qobject_cast<const QWidget*>(watched))
        kind = widget->window()->windowType();
    else if (const auto* window = qobject_cast<const QWindow*>(watched))
        kind = window->type();
    if (kind == Qt::Popup || kind == Qt::Dialog)
        return false;
    // Keyboard navigation of the menu bar (after Alt) gives it the focus.
    return !qobject_cast<const QMenuBar*>(QApplication::focusWidget());
}

// The keys taken without modifiers (R apart: it is held).
bool plain_key(int key)
{
    return key == Qt::Key_I || key == Qt::Key_W || key == Qt::Key_A || key == Qt::Key_F4 || key == Qt::Key_Escape
           || key == Qt::Key_P || key == Qt::Key_N || key == Qt::Key_Delete;
}

bool plain(const QKeyEvent& event)
{
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

KeyFilter::KeyFilter(QObject* parent, Clock clock) : QObject(parent), clock_(clock ? std::move(clock) : steady_now)
{
    grace_timer_.setSingleShot(true);
    grace_timer_.setTimerType(Qt::PreciseTimer);
    connect(&grace_timer_, &QTimer::timeout, this, &KeyFilter::settle);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key_event = static_cast<QKeyEvent*>(event);
    const int key = key_event->key();
    if (key == Qt::Key_R && type != QEvent::ShortcutOverride)
        return record_key(watched, type, *key_event) || QObject::eventFilter(watched, event);
    // Ctrl+S is the one key taken with a modifier.
    const bool chord = key == Qt::Key_S && (key_event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    // Their releases act on nothing and pass.
    if (!(chord || (plain_key(key) && plain(*key_event))) || type == QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const bool typed = key != Qt::Key_F4 && !chord;
    if (!application_has_keyboard(watched) || (typed && text_entry(QApplication::focusWidget())))
        return QObject::eventFilter(watched, event);
    // A spin box erases digits with Delete.
    if (key == Qt::Key_Delete && qobject_cast<const QAbstractSpinBox*>(QApplication::focusWidget()))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Taken from the focus control and from the shortcuts: the key press comes here next.
        key_event->accept();
        return true;
    }
    if (chord)
        emit chord_pressed(QKeyCombination(Qt::ControlModifier, Qt::Key(key)), key_event->isAutoRepeat());
    else
        emit key_pressed(Qt::Key(key), key_event->isAutoRepeat());
    return true;
}

bool KeyFilter::record_key(const QObject* watched, QEvent::Type type, const QKeyEvent& event)
{
    const bool repeat = event.isAutoRepeat();
    if (!held_ && (!application_has_keyboard(watched) || text_entry(QApplication::focusWidget())))
        return false;
    if (type == QEvent::KeyPress) {
        if (held_ || repeat) {
            // Within the grace time after a release, or marked by Qt: the key repeating.
            release_pending_ = false;
            grace_timer_.stop();
            emit key_pressed(Qt::Key_R, true);
        } else {
            held_ = true;
            emit key_pressed(Qt::Key_R, false);
        }
    } else if (held_) {
        if (repeat) {
            emit key_released(Qt::Key_R, true);
        } else {
            release_pending_ = true;
            deferred_ = false;
            released_at_ = clock_();
            grace_timer_.start(repeat_grace);
        }
    }
    return true;
}

void KeyFilter::settle()
{
    if (!release_pending_)
        return;
    const std::chrono::milliseconds elapsed = clock_() - released_at_;
    if (elapsed < repeat_grace) {
        grace_timer_.start(repeat_grace - elapsed);
        return;
    }
    if (elapsed > repeat_grace + repeat_grace / 2 && !deferred_) {
        // Late: the GUI thread was busy, and the repeat's press may be queued behind this timer.
        deferred_ = true;
        released_at_ = clock_();
        grace_timer_.start(repeat_grace);
        return;
    }
    release_pending_ = false;
    held_ = false;
    emit key_released(Qt::Key_R, false);
}
