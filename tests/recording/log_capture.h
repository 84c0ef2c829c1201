/*
 * Installs itself as Qt's message handler and keeps each line it receives until cleared or
 * destroyed. The static handler finds the object through `instance`, stores the line under the
 * mutex, then calls the handler that was there before. Readers take the same mutex, so they can
 * run while other threads log. Only one capture may be alive at a time, since `instance` holds a
 * single object.
 */
#pragma once
// Collects the program's log lines while alive (any thread), passing them on as well.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <mutex>

class LogCapture
{
public:
    // Worker threads may log at any time: `instance` publishes the object, `previous` included.
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); instance.store(this); }
    ~LogCapture() { qInstallMessageHandler(previous); instance = nullptr; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line
    {
        QtMsgType type;
        QString text;
    };

    // Returns a copy, so the caller can go through it without the lock.
    QList<Line> lines()
    {
        std::lock_guard lock(mutex);
        return lines_;
    }
    int count(QtMsgType type, const QString& text)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& line : lines_)
            n += line.type == type && line.text == text;
        return n;
    }
    bool contains(QtMsgType type, const QString& text) { return count(type, text) > 0; }
    bool starts_with(QtMsgType type, const QString& prefix)
    {
        std::lock_guard lock(mutex);
        for (const auto& line : lines_)
            if (line.type == type && line.text.startsWith(prefix))
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        lines_.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        LogCapture* self = instance.load();
        // Null until the constructor has stored the object, which happens after the handler is
        // installed.
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex);
            self->lines_.append({type, text});
        }
        // Called after the lock is released, so the earlier handler does not run under this mutex.
        if (self->previous)
            self->previous(type, context, text);
    }

    static inline std::atomic<LogCapture*> instance{nullptr};
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    QList<Line> lines_;
};
