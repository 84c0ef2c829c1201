/*
 * Keeps a small record of the current or last USB run and uses it to restart that receiver. The
 * model's signals maintain the record: started() stores the device, failed() the time of a
 * failure, stopped() clears the device unless the stop came from an unplugging or a failure.
 * detached() turns the record into a pending wait, which a matching attached() consumes before
 * calling start(). Reconnect reports take a separate path: watch() installs a callback that hops
 * from the source thread to the GUI thread, where reconnect_reported() drops those of another run.
 */
#include "monitor/device_resume.h"

#include "core/device_profile.h"
#include "engine/model.h"
#include "monitor/source_list.h"
#include "sources/scan_task.h"

#include <QDebug>

#include <exception>

DeviceResume::DeviceResume(Model& model) : model_(model), clock_(&std::chrono::steady_clock::now)
{
    connect(&model_, &Model::started, this, &DeviceResume::started);
    connect(&model_, &Model::stopped, this, &DeviceResume::stopped);
    // Queued like the window's handler, which stops the run: this one is connected first, so runs first.
    connect(&model_, &Model::error, this, &DeviceResume::failed, Qt::QueuedConnection);
    connect(&model_, &Model::source_changed, this, [this] { forget("source changed"); });
}

bool DeviceResume::is_run_device(const DeviceInfo& device) const
{
    return run_device_ && device_kind(device) == run_device_->source && device.serial == run_device_->serial;
}

void DeviceResume::started()
{
    ++run_;
    forget("another run started");
    failed_at_.reset();
    if (model_.transp() == DataTransp::Usb && model_.selector())
        run_device_ = Device{model_.source(), *model_.selector()};
    else
        run_device_.reset();
}

void DeviceResume::stopped()
{
    // Bumped here as well as in started(), so reports still queued when a run ends no longer
    // match.
    ++run_;
    // detached() still needs run_device_ after these two kinds of stop; clearing it here would
    // leave nothing to wait for.
    if (unplug_stop_ || failed_at_)
        return;
    forget("stopped");
    run_device_.reset();
}

void DeviceResume::failed()
{
    // An error that arrives with no run active must not make a later removal look like its cause.
    if (model_.running())
        failed_at_ = clock_();
}

void DeviceResume::forget(const char* why)
{
    if (pending_)
        qDebug().noquote() << "resume cancelled:" << why;
    pending_.reset();
}

void DeviceResume::detached(const DeviceInfo& device)
{
    if (model_.running() && model_.selector() && *model_.selector() == device.serial) {
        qDebug() << "detached running device, stop";
        unplug_stop_ = true;
        model_.stop();
        // From here on a removal counts only shortly after a failure: with the failure at 10 s,
        // one reported at 14 s passes (4 s), one at 16 s does not (6 s).
        unplug_stop_ = false;
    } else if (model_.running() || !failed_at_ || clock_() - *failed_at_ > failure_grace) {
        return;
    }
    if (!is_run_device(device))
        return;
    failed_at_.reset();
    pending_ = Pending{*run_device_, clock_()};
    qDebug().noquote() << "waiting" << window.count() << "s for" << device.serial << "to return";
}

void DeviceResume::attached(const DeviceInfo& device)
{
    if (!pending_ || device_kind(device) != pending_->device.source || device.serial != pending_->device.serial)
        return;  // another receiver: the one unplugged may still come back
    // Copied and cleared first: start() leads to started(), whose forget() would otherwise log a
    // cancelled wait. It also means a start that throws is not tried again.
    const Pending pending = *pending_;
    pending_.reset();
    if (clock_() - pending.since > window) {
        qDebug().noquote() << device.serial << "returned after" << window.count() << "s, not resumed";
        return;
    }
    if (model_.running() || model_.source() != pending.device.source || model_.transp() != DataTransp::Usb)
        return;
    qDebug().noquote() << "resume:" << device.serial;
    // The selection may have moved to another receiver while this one was gone.
    model_.set_selector(device.serial);
    try {
        model_.start(model_.size());
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        qCritical() << "ERROR" << "resume:" << text;
        emit report(text.toHtmlEscaped(), StatusMessage::Error);
        return;
    }
    emit report(QStringLiteral("Устройство снова подключено: <b>%1</b>, серийный номер: <b>%2</b>, приём продолжен")
                    .arg(device.product.toHtmlEscaped(),
                         SourceList::selector_text(device_kind(device).value_or(DataSource::File), device.serial)
                             .toHtmlEscaped()),
                StatusMessage::Info);
}

void DeviceResume::watch(ScanTask& task)
{
    // Only network receivers report; the name is the kind the run was started with.
    const DeviceProfile* profile = DeviceProfile::for_source(model_.source());
    const QString name = profile ? profile->name : QString();
    // Called on the source thread, which the Model joins before this object goes.
    task.set_reconnect_report([this, run = run_ + 1, name](const ScanTask::Reconnect& step) {
        QMetaObject::invokeMethod(
            this, [this, run, name, step] { reconnect_reported(run, name, step); }, Qt::QueuedConnection);
    });
}

void DeviceResume::reconnect_reported(std::uint64_t run, const QString& name, const ScanTask::Reconnect& step)
{
    if (run != run_ || !model_.running())
        return;
    // Attempt 0 reports the restored link; other values announce a coming try.
    if (step.attempt == 0) {
        emit report(QStringLiteral("Связь с %1 восстановлена, приём продолжен").arg(name.toHtmlEscaped()),
                    StatusMessage::Info);
        return;
    }
    // Whatever arrives after the loss belongs to another stretch of time: the recording ends here.
    if (model_.recording())
        model_.stop_recording();
    // The reason last: it is what a narrow status bar cuts off.
    emit report(QStringLiteral("Нет связи с %1: попытка <b>%2</b> через <b>%3 с</b> (%4)")
                    .arg(name.toHtmlEscaped())
                    .arg(step.attempt)
                    .arg(step.delay.count())
                    .arg(step.reason.toHtmlEscaped()),
                StatusMessage::Error);
}
