#pragma once
// For the tests that use the glintfake SoapySDR module: its call log (one
// file per test, named to the module by GLINTFAKE_LOG) and the real
// SoapySDRServer serving it on a free loopback port. GUI thread of a test.

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace soapy_fixture {

// The module's call log: set for this process while alive; a server gets path().
class CallLog
{
public:
    CallLog()
    {
        path_ = dir_.filePath(QStringLiteral("calls.log"));
        qputenv("GLINTFAKE_LOG", QFile::encodeName(path_));
    }
    ~CallLog() { qunsetenv("GLINTFAKE_LOG"); }
    QString path() const { return path_; }
    QStringList lines() const
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int count(const QString& line) const { return int(lines().count(line)); }

private:
    QTemporaryDir dir_;
    QString path_;
};

// The real SoapySDRServer on a free loopback port, serving the glintfake module; its calls go to `log`.
class RemoteServer
{
public:
    explicit RemoteServer(const CallLog& log) : log_(log) {}
    ~RemoteServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("SoapySDRServer"));
        if (program.isEmpty())
            return false;
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        port_ = probe.serverPort();
        probe.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLINTFAKE_LOG"), log_.path());
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(GLINTWAVE_NO_MDNS));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // Run as the Debian package installs it; the module comes from SOAPY_SDR_PLUGIN_PATH.
        process_.start(program, {QStringLiteral("--bind=127.0.0.1:%1").arg(port_)});
        if (!process_.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(500))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    const CallLog& log_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace soapy_fixture
