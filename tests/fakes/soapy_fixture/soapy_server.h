#pragma once
// The real SoapySDRServer serving the glintfake module on a free loopback
// port, for the tests that reach it through the remote client module. GUI
// thread of a test; needs Qt Network and GLINTWAVE_NO_MDNS.

#include "fakes/soapy_fixture/call_log.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace soapy_fixture {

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
