#pragma once
// Application-wide filter for the program's keys: R (record while held), I, W, A,
// F4, Escape, Ctrl+S and the markers' P, N and Delete. They act whatever control
// has the focus, so they are taken before any control sees them, with two exceptions:
// - a popup list, a menu or a modal dialog has the keyboard: the keys are its own
//   (Escape closes it);
// - text is being typed into an open editor (a writable line edit or editable
//   chooser; a spin box takes only digits, so it is no such editor): all but F4
//   and Ctrl+S are the editor's; those are no text and still act. Delete is a
//   spin box's too, which erases digits with it.
// A held R is always let go through here, wherever the focus moved meanwhile.
//
// One physical hold of R is one press and one release, whatever the auto-repeat:
// the X server repeats a held key as release + press, which Qt marks as repeats
// only when it sees both at once. A release therefore counts only after a grace
// time without a new press; a press within it is a repeat. A grace timer that
// fires late (the GUI thread was busy) gives input queued meanwhile one more
// grace time first.
//
// GUI thread only.

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QKeyEvent;

class KeyFilter : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::milliseconds()>;

    // A press this soon after a release is the key repeating.
    static constexpr std::chrono::milliseconds repeat_grace{200};

    explicit KeyFilter(QObject* parent = nullptr, Clock clock = {});

    // Makes a pending release of R count once its grace time has passed on the clock.
    // The grace timer calls it; tests call it with their own clock.
    void settle();
    bool release_pending() const { return release_pending_; }

signals:
    // auto_repeat: the key repeating while held (nothing to act on).
    void key_pressed(Qt::Key key, bool auto_repeat);
    // The same for a key with Ctrl (Ctrl+S), kept apart so that no plain-key handler mistakes it.
    void chord_pressed(QKeyCombination chord, bool auto_repeat);
    void key_released(Qt::Key key, bool auto_repeat);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool record_key(const QObject* watched, QEvent::Type type, const QKeyEvent& event);

    Clock clock_;
    QTimer grace_timer_;
    bool held_ = false;             // a press of R taken, its release not yet final
    bool release_pending_ = false;  // a release of R within its grace time
    bool deferred_ = false;         // the pending release already had its extra grace
    std::chrono::milliseconds released_at_{0};
};
