#pragma once
// Turns SIGTERM and SIGINT (a logout, Ctrl+C in a terminal) into
// QCoreApplication::quit() on the thread that created the quitter, so the
// program leaves through its event loop and saves its settings as on Escape.
// The handler only writes the signal number into a pipe, which a
// QSocketNotifier reads. The first signal also gives the signal its default
// action back, so a second one ends a program whose exit hangs.
// Create one on the GUI thread once the application object exists; at most
// one lives at a time. Signals may arrive on any thread.

#include <QObject>

#include <csignal>

class QSocketNotifier;

class SignalQuitter : public QObject
{
    Q_OBJECT

public:
    explicit SignalQuitter(QObject* parent = nullptr);
    ~SignalQuitter() override;

signals:
    // Just before quit() is called, with the signal number.
    void caught(int signo);

private:
    static void handle(int signo);
    void read_pipe();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction old_term_ = {};
    struct sigaction old_int_ = {};
};
