#pragma once
// The SoapySDR devices on offer: the local ones and those of the SoapyRemote
// servers named in the settings, each opened once for its frequency range,
// sample rates and gains. Enumeration can take seconds (the remote module's
// network discovery, a server that does not answer), so it runs on a thread of
// its own, one scan at a time; a refresh asked for meanwhile runs after it.
// Threads: refresh() and `listed` on the GUI thread; scan() on the catalog's.

#include "sources/sdr_config.h"

#include <QList>
#include <QObject>
#include <QStringList>

class QThread;

class SoapyCatalog : public QObject
{
    Q_OBJECT

public:
    SoapyCatalog() = default;
    ~SoapyCatalog() override;  // waits for a scan in progress

    void refresh(const QStringList& remotes);
    bool scanning() const { return thread_ != nullptr; }
    const QList<SoapyDeviceInfo>& devices() const { return devices_; }

    // The devices of one enumeration, local first, then per remote in the settings'
    // order. A device already in `known` (same args, opened without error) is not
    // opened again: it may be the one streaming.
    static QList<SoapyDeviceInfo> scan(const QStringList& remotes, const QList<SoapyDeviceInfo>& known);
    // "remote=host[:port]" for a settings entry.
    static QString remote_args(const QString& remote);

signals:
    void listed(QList<SoapyDeviceInfo> devices);

private:
    void finished(const QList<SoapyDeviceInfo>& devices);

    QThread* thread_ = nullptr;
    bool again_ = false;
    QStringList remotes_;
    QList<SoapyDeviceInfo> devices_;
};
