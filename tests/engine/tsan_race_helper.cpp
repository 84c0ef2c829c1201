// A deliberately racy program for the ThreadSanitizer build: each mode writes one
// variable from a worker and from the main thread (or the other way round) with
// nothing ordering the two, except "joined", which orders them by a join.
// CTest runs it with the project's suppressions and expects the report (tests/engine/CMakeLists.txt).

#include "engine/worker_thread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int shared = 0;

Q_NEVER_INLINE void racy_write_on_worker()
{
    shared = shared + 1;
}
Q_NEVER_INLINE void racy_write_in_queued_call()
{
    shared = shared + 2;
}
Q_NEVER_INLINE void racy_write_in_worker_thread_body()
{
    shared = shared + 3;
}
Q_NEVER_INLINE void racy_write_in_paint_event()
{
    shared = shared + 4;
}
Q_NEVER_INLINE void write_on_main()
{
    shared = shared + 10;
}

// A plain QThread::create thread, as any Qt worker.
int worker()
{
    std::unique_ptr<QThread> thread(QThread::create(racy_write_on_worker));
    thread->start();
    write_on_main();
    thread->wait();
    return 0;
}

// A call delivered through a worker's event loop: Qt's event dispatch frames sit
// between the thread start and the racy write.
int queued(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QThread loop;
    loop.start();
    QObject receiver;
    receiver.moveToThread(&loop);
    // Relaxed: the flag only says when; it must not order the two writes.
    std::atomic_bool done{false};
    QMetaObject::invokeMethod(
        &receiver,
        [&done] {
            racy_write_in_queued_call();
            done.store(true, std::memory_order_relaxed);
        },
        Qt::QueuedConnection);
    while (!done.load(std::memory_order_relaxed))
        QThread::yieldCurrentThread();
    write_on_main();
    loop.quit();
    loop.wait();
    return 0;
}

// The GUI thread's paint path (Qt's widget and raster engine frames below the
// paint event) racing with a worker.
class RacyWidget : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override { racy_write_in_paint_event(); }
};

int paint(int argc, char** argv)
{
    QApplication app(argc, argv);
    RacyWidget widget;
    widget.resize(64, 64);
    std::unique_ptr<QThread> thread(QThread::create(racy_write_on_worker));
    thread->start();
    (void)widget.grab();
    thread->wait();
    return 0;
}

int worker_thread()
{
    WorkerThread thread(racy_write_in_worker_thread_body);
    thread.start();
    write_on_main();
    thread.join();
    return 0;
}

// No race: the write on the worker is ordered before the main thread's by the join.
int joined()
{
    WorkerThread thread(racy_write_in_worker_thread_body);
    thread.start();
    thread.join();
    write_on_main();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "worker"))
        return worker();
    if (!std::strcmp(mode, "queued"))
        return queued(argc, argv);
    if (!std::strcmp(mode, "paint"))
        return paint(argc, argv);
    if (!std::strcmp(mode, "worker_thread"))
        return worker_thread();
    if (!std::strcmp(mode, "joined"))
        return joined();
    std::fprintf(stderr, "usage: tsan_race_helper worker|queued|paint|worker_thread|joined\n");
    return 2;
}
