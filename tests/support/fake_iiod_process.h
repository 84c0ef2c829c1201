#pragma once
// The project's fake iiod (tests/fakes/fake_iiod.py) as a child process serving a
// network Pluto on a free loopback port, and its JSON-lines log read back.
// Started with posix_spawn rather than QProcess, whose raw clone()
// ThreadSanitizer cannot follow. One thread at a time.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

class FakeIiodProcess
{
public:
    // The fake serves a complex tone `tone_hz` above the centre, `amplitude` LSB strong.
    FakeIiodProcess(double tone_hz, int amplitude) : tone_hz_(tone_hz), amplitude_(amplitude) {}
    FakeIiodProcess(const FakeIiodProcess&) = delete;
    FakeIiodProcess& operator=(const FakeIiodProcess&) = delete;
    ~FakeIiodProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The system's python3 first: the one on PATH may be another.
    static QString python()
    {
        if (QFile::exists("/usr/bin/python3"))
            return "/usr/bin/python3";
        return QStandardPaths::findExecutable("python3");
    }

    bool start(const QStringList& options = {})
    {
        const QString py = python();
        if (!dir.isValid() || py.isEmpty())
            return false;
        log_path = dir.filePath("iiod.jsonl");
        QStringList args{py, QStringLiteral(GLINTWAVE_SOURCE_DIR "/tests/fakes/fake_iiod.py"), "--port", "0", "--log",
                         log_path, "--idle-exit", "20", "--tone-hz", QString::number(tone_hz_), "--amplitude",
                         QString::number(amplitude_)};
        args += options;
        std::vector<QByteArray> bytes;
        for (const QString& a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid = -1;
            ::close(out[0]);
            return false;
        }
        // The first line is "PORT <n>".
        QByteArray line;
        char c = 0;
        pollfd pfd{out[0], POLLIN, 0};
        while (line.size() < 64 && ::poll(&pfd, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line.append(c);
        ::close(out[0]);
        if (!line.startsWith("PORT "))
            return false;
        port = line.mid(5).toInt();
        return port > 0;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QString uri() const { return "ip:" + host(); }

    QList<QJsonObject> events(const QString& op = {}) const
    {
        QList<QJsonObject> out;
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        while (!file.atEnd()) {
            const QJsonObject e = QJsonDocument::fromJson(file.readLine()).object();
            if (!e.isEmpty() && (op.isEmpty() || e["op"].toString() == op))
                out.append(e);
        }
        return out;
    }
    // "chan dir attr=value" (or "attr=value" for device attributes) for every write.
    QStringList writes() const
    {
        QStringList out;
        for (const QJsonObject& e : events("WRITE")) {
            QString value = e["value"].toString();
            if (e["attr"].toString() == "filter_fir_config")
                value = value.section('\n', 0, 0);
            out.append(e["chan"].isNull() ? QStringLiteral("%1=%2").arg(e["attr"].toString(), value)
                                          : QStringLiteral("%1 %2 %3=%4")
                                                .arg(e["chan"].toString(), e["dir"].toString(), e["attr"].toString(), value));
        }
        return out;
    }

    pid_t pid = -1;
    QTemporaryDir dir;
    QString log_path;
    int port = 0;

private:
    double tone_hz_;
    int amplitude_;
};
