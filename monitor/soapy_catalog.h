#pragma once
// The SoapySDR devices on offer: the local ones and those of the SoapyRemote
// servers named in the settings, each opened once for its frequency range,
// sample rates and gains. Enumeration can take seconds (the remote module's
// network discovery, a server that does not answer), so it runs on a thread of
// its own, one scan at a time; a refresh asked for meanwhile runs after it.
// A scan still running when the catalog goes is not waited for: a server that
// accepted the call but does not answer holds it for half a minute. It runs out
// on its own; if it still runs when the program exits, the exit skips the static
// destructors (those of libSoapySDR and its modules would pull its tables away).
// Threads: refresh(), `listed` and scans_left() on the GUI thread; scan() on the catalog's.

#include "sources/sdr_config.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class SoapyCatalog : public QObject
{
    Q_OBJECT

public:
    SoapyCatalog() = default;
    ~SoapyCatalog() override;  // leaves a scan in progress to run out
    SoapyCatalog(const SoapyCatalog&) = delete;
    SoapyCatalog& operator=(const SoapyCatalog&) = delete;

    void refresh(const QStringList& remotes);
    bool scanning() const { return job_ != nullptr; }
    const QList<SoapyDeviceInfo>& devices() const { return devices_; }

    // The devices of one enumeration, local first, then per remote in the settings'
    // order. A device already in `known` (same args, opened without error) is not
    // opened again: it may be the one streaming.
    static QList<SoapyDeviceInfo> scan(const QStringList& remotes, const QList<SoapyDeviceInfo>& known);
    // "remote=host[:port]" for a settings entry.
    static QString remote_args(const QString& remote);
    // Scans of catalogs already gone that have not ended yet.
    static int scans_left();

    struct Job;  // a scan in progress, shared with its thread

signals:
    void listed(QList<SoapyDeviceInfo> devices);

private:
    void finished(const QList<SoapyDeviceInfo>& devices);

    std::shared_ptr<Job> job_;
    bool again_ = false;
    QStringList remotes_;
    QList<SoapyDeviceInfo> devices_;
};
