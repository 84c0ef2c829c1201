#include "monitor/soapy_catalog.h"

#include <SoapySDR/Device.hpp>

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <functional>
#include <utility>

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

SoapyCatalog::~SoapyCatalog()
{
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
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
    if (thread_) {
        again_ = true;
        return;
    }
    const QList<SoapyDeviceInfo> known = devices_;
    thread_ = QThread::create([this, remotes, known] {
        QThread::currentThread()->setObjectName(QStringLiteral("soapy-scan"));
        const QList<SoapyDeviceInfo> devices = scan(remotes, known);
        QMetaObject::invokeMethod(this, [this, devices] { finished(devices); }, Qt::QueuedConnection);
    });
    thread_->start();
}

void SoapyCatalog::finished(const QList<SoapyDeviceInfo>& devices)
{
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    devices_ = devices;
    emit listed(devices_);
    if (std::exchange(again_, false))
        refresh(remotes_);
}
