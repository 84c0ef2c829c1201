#include "monitor/soapy_catalog.h"

#include <SoapySDR/Device.hpp>

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The args string a device is opened by: every key but the label, in the module's order.
QString args_text(const SoapySDR::Kwargs& kwargs)
{
    QStringList items;
    for (const auto& [key, value] : kwargs)
        if (key != "label")
            items.append(QString::fromStdString(key) + QLatin1Char('=') + QString::fromStdString(value));
    return items.join(QLatin1Char(','));
}

QString label_of(const SoapySDR::Kwargs& kwargs)
{
    const auto find = [&](const char* key) {
        const auto it = kwargs.find(key);
        return it == kwargs.end() ? QString() : QString::fromStdString(it->second);
    };
    if (const QString label = find("label"); !label.isEmpty())
        return label;
    const QString serial = find("serial");
    return find("driver") + (serial.isEmpty() ? QString() : QStringLiteral(" ") + serial);
}

void read_ranges(SoapySDR::Device* device, SoapyDeviceInfo& info)
{
    const SoapySDR::RangeList freqs = device->getFrequencyRange(SOAPY_SDR_RX, 0);
    if (!freqs.empty()) {
        info.freq_min = freqs.front().minimum();
        info.freq_max = freqs.front().maximum();
        for (const SoapySDR::Range& r : freqs) {
            info.freq_min = std::min(info.freq_min, r.minimum());
            info.freq_max = std::max(info.freq_max, r.maximum());
        }
    }
    const std::vector<double> listed = device->listSampleRates(SOAPY_SDR_RX, 0);
    for (double rate : listed)
        if (rate > 0 && !info.rates.contains(rate))
            info.rates.append(rate);
    if (info.rates.isEmpty()) {
        for (const SoapySDR::Range& r : device->getSampleRateRange(SOAPY_SDR_RX, 0))
            for (double rate : SoapyConfig::rates_in(r.minimum(), r.maximum()))
                if (!info.rates.contains(rate))
                    info.rates.append(rate);
    }
    std::sort(info.rates.begin(), info.rates.end(), std::greater<>());
    for (const std::string& name : device->listGains(SOAPY_SDR_RX, 0)) {
        const SoapySDR::Range r = device->getGainRange(SOAPY_SDR_RX, 0, name);
        info.gains.append({QString::fromStdString(name), r.minimum(), r.maximum(), r.step()});
    }
}

SoapyDeviceInfo probe(const SoapySDR::Kwargs& kwargs, const QList<SoapyDeviceInfo>& known)
{
    SoapyDeviceInfo info;
    info.args = args_text(kwargs);
    info.label = label_of(kwargs);
    for (const SoapyDeviceInfo& k : known)
        if (k.args == info.args && k.error.isEmpty())
            return k;
    SoapySDR::Device* device = nullptr;
    try {
        device = SoapySDR::Device::make(kwargs);
        read_ranges(device, info);
    } catch (const std::exception& e) {
        info.error = QString::fromUtf8(e.what());
        qWarning().noquote() << "soapy:" << info.args << "could not be opened for its ranges:" << info.error;
    }
    if (device) {
        try {
            SoapySDR::Device::unmake(device);
        } catch (const std::exception& e) {
            qWarning().noquote() << "soapy: releasing" << info.args << "failed:" << e.what();
        }
    }
    return info;
}

}  // namespace

// One scan, shared by the catalog and the scan's thread.
struct SoapyCatalog::Job
{
    std::mutex mutex;
    SoapyCatalog* owner = nullptr;  // null once the catalog has gone; under `mutex`
    std::atomic<bool> done = false; // the thread has nothing left to run but its return
    std::thread thread;
};

namespace {

// The scans of catalogs that have gone, kept until they end or the program does.
std::mutex left_mutex;
std::vector<std::shared_ptr<SoapyCatalog::Job>>& left_jobs()
{
    static auto* jobs = new std::vector<std::shared_ptr<SoapyCatalog::Job>>;  // never destroyed: used at exit
    return *jobs;
}

// Registered with on_exit when the first scan is left, and again once libSoapySDR has
// loaded its modules: it runs before the static destructors of all built before it,
// those of the library and its modules among them. Running twice is harmless.
void end_with_left_scans(int status, void*)
{
    std::lock_guard lock(left_mutex);
    for (const auto& job : left_jobs())
        if (!job->done) {
            // Still inside a module: the static destructors would tear its tables down under it.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    for (const auto& job : left_jobs())
        job->thread.join();
    left_jobs().clear();
}

void register_end(std::once_flag& flag)
{
    std::call_once(flag, [] { ::on_exit(end_with_left_scans, nullptr); });
}
std::once_flag registered_at_leave;
std::once_flag registered_after_load;

}  // namespace

SoapyCatalog::~SoapyCatalog()
{
    if (!job_)
        return;
    {
        std::lock_guard lock(job_->mutex);
        job_->owner = nullptr;
    }
    register_end(registered_at_leave);
    std::lock_guard lock(left_mutex);
    auto& jobs = left_jobs();
    std::erase_if(jobs, [](const std::shared_ptr<Job>& job) {
        if (job->done)
            job->thread.join();
        return job->done.load();
    });
    jobs.push_back(std::move(job_));
    qDebug() << "soapy: scan left to run out";
}

int SoapyCatalog::scans_left()
{
    std::lock_guard lock(left_mutex);
    return int(std::count_if(left_jobs().cbegin(), left_jobs().cend(), [](const auto& job) { return !job->done; }));
}

QString SoapyCatalog::remote_args(const QString& remote)
{
    return QStringLiteral("remote=") + remote.trimmed();
}

QList<SoapyDeviceInfo> SoapyCatalog::scan(const QStringList& remotes, const QList<SoapyDeviceInfo>& known)
{
    QList<SoapyDeviceInfo> devices;
    const auto add = [&](const SoapySDR::KwargsList& found) {
        for (const SoapySDR::Kwargs& kwargs : found) {
            SoapyDeviceInfo info = probe(kwargs, known);
            if (std::none_of(devices.cbegin(), devices.cend(), [&](const SoapyDeviceInfo& d) { return d.args == info.args; }))
                devices.append(std::move(info));
        }
    };
    try {
        add(SoapySDR::Device::enumerate());
    } catch (const std::exception& e) {
        qWarning() << "soapy: enumeration failed:" << e.what();
    }
    register_end(registered_after_load);
    for (const QString& remote : remotes) {
        if (remote.trimmed().isEmpty())
            continue;
        try {
            add(SoapySDR::Device::enumerate(remote_args(remote).toStdString()));
        } catch (const std::exception& e) {
            qWarning().noquote() << "soapy: enumeration of" << remote << "failed:" << e.what();
        }
    }
    qDebug() << "soapy: devices" << devices.size();
    return devices;
}

void SoapyCatalog::refresh(const QStringList& remotes)
{
    remotes_ = remotes;
    if (job_) {
        again_ = true;
        return;
    }
    job_ = std::make_shared<Job>();
    job_->owner = this;
    // The thread holds the job, never the catalog, which may go before it ends.
    job_->thread = std::thread([job = job_, remotes, known = devices_] {
        pthread_setname_np(pthread_self(), "soapy-scan");
        {
            const QList<SoapyDeviceInfo> devices = scan(remotes, known);
            std::lock_guard lock(job->mutex);
            if (job->owner)  // its pending call goes with it if the catalog is deleted before it runs
                QMetaObject::invokeMethod(
                    job->owner, [owner = job->owner, devices] { owner->finished(devices); }, Qt::QueuedConnection);
        }
        job->done = true;
    });
}

void SoapyCatalog::finished(const QList<SoapyDeviceInfo>& devices)
{
    job_->thread.join();
    job_.reset();
    devices_ = devices;
    emit listed(devices_);
    if (std::exchange(again_, false))
        refresh(remotes_);
}
