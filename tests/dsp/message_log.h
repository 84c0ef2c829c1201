/*
 * Swaps in its own Qt message handler for the lifetime of a MessageLog, so that a test can search
 * the logged text by prefix. The static handler finds the live object through current(), which
 * holds a single pointer, so keep one log alive at a time. One static mutex guards that pointer
 * and the lines.
 */
#pragma once
// Records every log message (from any thread) while alive, in order.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class MessageLog
{
public:
    MessageLog()
    {
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return lines_;
    }
    int index_of(const QString& prefix) const
    {
        // Searches a copy: lines() takes the mutex itself, and locking it twice in one thread
        // would deadlock.
        const QStringList all = lines();
        for (int i = 0; i < all.size(); ++i)
            if (all[i].startsWith(prefix))
                return i;
        return -1;
    }
    bool has(const QString& prefix) const { return index_of(prefix) >= 0; }
    void clear()
    {
        std::lock_guard lock(mutex());
        lines_.clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard lock(mutex());
        // Null when a message waited for the mutex while the destructor ran; it is then dropped.
        if (current())
            current()->lines_.append(text);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};
