/*
 * Carries a signal from whatever thread it interrupts to the event loop, by way of a pipe, since a
 * handler may call only async-signal-safe functions such as write(). The pipe and its notifier
 * must exist before the handlers are installed, and the handlers must go before the pipe is
 * closed.
 */
#include "app/signal_quitter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The pipe's write end for the handler; -1 while no quitter lives.
std::atomic<int> write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");
}

void SignalQuitter::handle(int signo)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved_errno = errno;
    const int fd = write_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a quit
    }
    errno = saved_errno;
}

SignalQuitter::SignalQuitter(QObject* parent) : QObject(parent)
{
    // Non-blocking, so read_pipe() stops at an empty pipe instead of freezing the event loop.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "signal pipe:" << std::strerror(errno) << "- SIGTERM and SIGINT end the program unsaved";
        fds_[0] = fds_[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuitter::read_pipe);
    write_fd.store(fds_[1]);

    struct sigaction action = {};
    action.sa_handler = &SignalQuitter::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND works per signal: SIGINT after SIGTERM still reaches the handler.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGINT, &action, &old_int_);
}

SignalQuitter::~SignalQuitter()
{
    if (fds_[1] < 0)
        return;
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    write_fd.store(-1);
    // Deleted before the close, so it never watches a closed descriptor.
    delete notifier_;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void SignalQuitter::read_pipe()
{
    unsigned char byte = 0;
    int signo = 0;
    // Draining the pipe turns several waiting signals into one quit, reported with the last
    // number.
    while (::read(fds_[0], &byte, 1) == 1)
        signo = byte;
    if (signo == 0)
        return;
    qDebug().noquote() << "signal" << (signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : "?") << "- quitting";
    emit caught(signo);
    QCoreApplication::quit();
}
