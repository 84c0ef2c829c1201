#pragma once
// The real SoapySDRServer serving the glintfake module on a free loopback
// port, for the tests that reach it through the remote client module. GUI
// thread of a test; needs Qt Network and GLINTWAVE_NO_MDNS.

#include "fakes/soapy_fixture/call_log.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace soapy_fixture {

// The real SoapySDRServer on a free loopback port, serving the glintfake module; its calls go to `log`.
// Started with posix_spawn rather than QProcess, whose raw clone() ThreadSanitizer cannot follow.
class RemoteServer
{
public:
    explicit RemoteServer(const CallLog& log) : log_(log) {}
    ~RemoteServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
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

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("LD_PRELOAD=") && !std::string_view(*e).starts_with("GLINTFAKE_LOG="))
                env.emplace_back(*e);
        env.push_back("GLINTFAKE_LOG=" + log_.path().toStdString());
        env.push_back(std::string("LD_PRELOAD=") + GLINTWAVE_NO_MDNS);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.toStdString();
        std::string bind = QStringLiteral("--bind=127.0.0.1:%1").arg(port_).toStdString();
        char* argv[] = {path.data(), bind.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
            return false;
        }
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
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
    pid_t pid_ = -1;
    quint16 port_ = 0;
};

}  // namespace soapy_fixture
