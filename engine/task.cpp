#include "engine/task.h"

#include <QDebug>
#include <QThread>

bool Task::stop()
{
    return stop_flag.exchange(true);
}

Task::~Task() = default;

QString Task::thread_name() const
{
    QThread* t = thread.load();
    return t ? t->objectName() : QString();
}

void Task::request_stop()
{
    qDebug() << "stop" << thread_name();
    {
        std::lock_guard lock(mutex);
        stop();
    }
    cond.notify_all();
    ready.open();  // a source waiting for this task goes on and sees its own stop
}
