#pragma once
// Shared pieces of the live receiver tests: a source task run on its own
// thread as the Model would run it, a consumer that remembers what it was
// handed, a log line counter, and the spectrum checks through the Model.

#include "dsp/spec_task.h"
#include "engine/model.h"
#include "engine/worker_thread.h"
#include "sources/scan_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace device_test {

// Counts log lines (from any thread) while alive, and passes them on.
class LogLines
{
public:
    LogLines()
    {
        instance() = this;
        previous_ = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines()
    {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    int count(const QString& text)
    {
        std::lock_guard lock(mutex_);
        return int(std::count(lines_.begin(), lines_.end(), text));
    }
    bool any_starting(const QString& prefix)
    {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }

private:
    static LogLines*& instance()
    {
        static LogLines* self = nullptr;
        return self;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (LogLines* self = instance()) {
            {
                std::lock_guard lock(self->mutex_);
                self->lines_.append(text);
            }
            if (self->previous_)
                self->previous_(type, context, text);
        }
    }

    std::mutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

struct Block
{
    Band band;
    unsigned long time_us = 0;
    int size = 0;
    std::vector<unsigned char> head;  // the first bytes of the block
    bool tail_zero = true;            // every byte past `head_bytes` is 0
};

// A consumer that copies what it needs of every block and leaves the buffer
// to the source, which returns it to the pool.
class Blocks
{
public:
    explicit Blocks(int head_bytes = 64) : head_bytes_(head_bytes) {}

    ScanTask::Consumer consumer()
    {
        return [this](const Band& band, const unsigned long& time_us, Vector<unsigned char>&& buffer) {
            Block b{band, time_us, buffer.size(), {}, true};
            const int head = std::min(head_bytes_, buffer.size());
            b.head.assign(buffer.data(), buffer.data() + head);
            if (check_tail_from_ >= 0)
                b.tail_zero = std::all_of(buffer.data() + std::min(check_tail_from_, buffer.size()),
                                          buffer.data() + buffer.size(), [](unsigned char c) { return c == 0; });
            std::function<void(int)> hook;
            int index;
            {
                std::lock_guard lock(mutex_);
                blocks_.push_back(std::move(b));
                index = int(blocks_.size()) - 1;
                hook = hook_;
            }
            cond_.notify_all();
            if (hook)
                hook(index);
        };
    }

    // Checks that every byte from `offset` on is 0 in later blocks.
    void check_tail_from(int offset) { check_tail_from_ = offset; }
    // Runs on the delivering thread after block `index` (0 first) was recorded.
    void on_block(std::function<void(int index)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    bool wait(int n, int ms = 10000)
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return int(blocks_.size()) >= n; });
    }
    std::vector<Block> all()
    {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    int size()
    {
        std::lock_guard lock(mutex_);
        return int(blocks_.size());
    }

private:
    int head_bytes_;
    int check_tail_from_ = -1;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Block> blocks_;
    std::function<void(int)> hook_;
};

// Runs a source task on a thread, like the Model's thread body: what escapes
// run() is caught and its text kept.
class TaskRun
{
public:
    TaskRun(ScanTask& task, ScanTask::Consumer consumer, const char* name)
    {
        thread_ = std::make_unique<WorkerThread>([this, &task, consumer = std::move(consumer), name] {
            QThread::currentThread()->setObjectName(QString::fromLatin1(name));
            try {
                task.run(consumer);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                errors_.append(QString::fromUtf8(e.what()));
            } catch (...) {
                std::lock_guard lock(mutex_);
                errors_.append(QStringLiteral("unknown exception"));
            }
        });
        thread_->start();
    }
    ~TaskRun() { join(); }

    bool finished(int ms) { return thread_->join(QDeadlineTimer(ms)); }
    void join() { thread_->join(); }
    QStringList errors()
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::unique_ptr<WorkerThread> thread_;
    std::mutex mutex_;
    QStringList errors_;
};

// The first gain refusals a running task reports (taking them), or none by the deadline.
inline QList<GainRefusal> wait_refusals(ScanTask& task, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        const QList<GainRefusal> refusals = task.gain_report().refusals;
        if (!refusals.isEmpty())
            return refusals;
        QThread::msleep(5);
    }
    return {};
}

// The device's gain choices once a running task has reported them, or none by the deadline.
inline GainChoices wait_choices(ScanTask& task, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        const GainChoices choices = task.gain_report().choices;
        if (choices != GainChoices{})
            return choices;
        QThread::msleep(5);
    }
    return {};
}

// Index of the strongest bin of a spectrum.
inline int peak(const std::vector<float>& spectrum)
{
    return int(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

// Waits for an averaged spectrum from the running Model whose peak is at `bin`;
// returns the last peak seen (or -1 when no spectrum came).
inline int wait_peak(Model& model, int bin, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    int last = -1;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        if (SpecTask* spec = model.spec_task()) {
            std::vector<float> avg, hold;
            spec->take_outputs(avg, hold);
            if (!avg.empty()) {
                last = peak(avg);
                if (last == bin)
                    return last;
            }
        }
        QTest::qWait(20);
    }
    return last;
}

// Collects Model::error as the main window receives it: queued to the GUI thread.
class Errors : public QObject
{
public:
    explicit Errors(Model& model)
    {
        connect(&model, &Model::error, this, [this](const QString& text) { texts.append(text); }, Qt::QueuedConnection);
    }
    QStringList texts;
};

}  // namespace device_test
