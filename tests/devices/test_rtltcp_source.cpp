// The RTL-SDR source over the network against the real rtl_tcp, which runs
// the project's fake librtlsdr (preloaded; its call log read back): the
// commands the server receives at start, on retune and on gain changes, the
// unsigned 8-bit stream cut into whole blocks, the tuner's gain table from the
// greeting, a refused port and answers that are not rtl_tcp's (from a tiny
// server in the test), a server killed while streaming and started again on
// its port, and the Model chain (tone in its column, retune, status texts).

#include "tests/support/loopback_port.h"
#include "device_test_support.h"

#include "app/config.h"
#include "fakes/fake_rtlsdr.h"
#include "monitor/device_resume.h"
#include "sources/rtl_tcp_protocol.h"
#include "sources/scan_rtltcp_task.h"
#include "sources/sdr_config.h"
#include "sources/tcp_link.h"

#include <rtl-sdr.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace device_test;

namespace {

constexpr int block_size = 262144;

using test_support::listening;
using test_support::unused_port;

// The real rtl_tcp with the fake librtlsdr preloaded, as a child process
// (posix_spawn: ThreadSanitizer cannot follow QProcess's raw clone()).
class RtlTcpServer
{
public:
    // The port is picked once and then fixed, so a server started again after kill() is found at
    // the address the task already has.
    explicit RtlTcpServer(int port = unused_port()) : port(port) {}
    // Also covers a test function left early by a failed check: the child process does not outlive
    // it.
    ~RtlTcpServer() { kill(); }

    // Can be called again after kill(). Returns true just when the port is being listened on, so a
    // client may connect right away.
    bool start(int tuner = RTLSDR_TUNER_R820T)
    {
        const QString program = QStringLiteral("/usr/bin/rtl_tcp");
        if (!QFile::exists(program) || !dir.isValid() || port <= 0)
            return false;
        // Each start writes its own log, calls-1.log and then calls-2.log, so after a restart
        // calls() shows what the new server got and nothing of the old one.
        log_path = dir.filePath(QStringLiteral("calls-%1.log").arg(++starts));
        // These vectors own the strings that argv and envp point into and have to stay unchanged
        // and alive until the process is spawned.
        std::vector<QByteArray> args{program.toLocal8Bit(), "-a", "127.0.0.1", "-p", QByteArray::number(port)};
        std::vector<QByteArray> env{QByteArray("LD_PRELOAD=") + FAKE_RTLSDR_PRELOAD,
                                    QByteArray(fake_rtlsdr::log_env) + '=' + log_path.toLocal8Bit(),
                                    QByteArray(fake_rtlsdr::tuner_env) + '=' + QByteArray::number(tuner)};
        // The rest of the environment is passed on, but an inherited LD_PRELOAD is dropped, so
        // that the child has one such entry and it names the fake library.
        for (char** e = environ; *e; ++e)
            if (!QByteArray(*e).startsWith("LD_PRELOAD="))
                env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of both arrays by a null pointer.
        argv.push_back(nullptr);
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself, with 0 for success, and does not promise a
        // usable pid after a failure; hence the reset to -1 below.
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid = -1;
            return false;
        }
        // A spawned process is not yet a listening server. The port is polled for up to 20
        // seconds, and the last look decides the result.
        QDeadlineTimer deadline(20000);
        while (!listening(port) && !deadline.hasExpired())
            QThread::msleep(20);
        return listening(port);
    }

    // SIGKILL: the server vanishes as if its machine went away.
    void kill()
    {
        // The guard matters: kill() with a pid of -1 would signal every process this user may
        // signal. Waiting for the child reaps it, and by then the system has closed its sockets.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // Makes a second call harmless, such as the one from the destructor after a test has
        // killed the server itself.
        pid = -1;
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // The calls the fake got, "name arg..." each, from rtl_tcp's start on.
    QStringList calls() const
    {
        // The file is read anew at each call, since the server keeps appending to it. A log that
        // does not exist yet counts as no calls.
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The calls after the client connected (rtl_tcp's own start-up left out).
    QStringList client_calls() const
    {
        const QStringList all = calls();
        // rtl_tcp asks for the tuner type when it greets a client, so the first such call
        // separates its start-up from the client's commands. If it is absent, nobody has connected
        // yet and the list is empty.
        const qsizetype from = all.indexOf(QStringLiteral("rtlsdr_get_tuner_type"));
        return from < 0 ? QStringList() : all.mid(from + 1);
    }
    // Waits until `expected` appears in order (not necessarily adjacent) among the client calls.
    bool wait_calls(const QStringList& expected, int ms = 15000) const
    {
        QDeadlineTimer deadline(ms);
        do {
            const QStringList got = client_calls();
            qsizetype at = 0;
            int matched = 0;
            for (const QString& e : expected) {
                // The search goes on behind the previous match: {A, C} is found in A, B, C, but
                // not in C, A. Stepping past each match also means that a call expected twice has
                // to be logged twice.
                at = got.indexOf(e, at);
                if (at < 0)
                    break;
                ++at;
                ++matched;
            }
            // Tested at least once even when the time is already up, as the deadline is checked at
            // the end of the loop.
            if (matched == expected.size())
                return true;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return false;
    }

    const int port;
    // -1 while there is no child process.
    pid_t pid = -1;
    QTemporaryDir dir;
    QString log_path;
    int starts = 0;
};

// A server that answers each connection with `reply` and then closes it or keeps it open.
class ReplyServer
{
public:
    // The port is left at 0 in the address, so the system picks a free one and getsockname() reads
    // it back. If any step fails, port stays 0, which the tests check for.
    ReplyServer(QByteArray reply, bool keep_open) : reply_(std::move(reply)), keep_open_(keep_open)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        // Started last, when the socket is listening and the members the thread uses are set.
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown() wakes the thread blocked in accept(), which then returns an error and ends
    // serve(). The client list belongs to that thread, so it is gone through just after the join.
    ~ReplyServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : clients_)
            ::close(c);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    int port = 0;

private:
    void serve()
    {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // The reply is sent without waiting for a request, as rtl_tcp does with its greeting.
            // MSG_NOSIGNAL turns a client that has already left into a plain error instead of a
            // SIGPIPE that would end the test program.
            if (!reply_.isEmpty())
                (void)::send(c, reply_.constData(), std::size_t(reply_.size()), MSG_NOSIGNAL);
            // A kept connection stays silent but open, so the client sees neither more data nor an
            // end of the stream.
            if (keep_open_)
                clients_.push_back(c);
            else
                ::close(c);
        }
    }

    QByteArray reply_;
    bool keep_open_;
    int fd_ = -1;
    std::vector<int> clients_;  // the serving thread's until joined
    std::thread thread_;
};

// The reconnect waits and reports of a task; the wait returns at once except
// the `hold_at`th (1 first), which lasts until release() or the stop.
struct Reconnects
{
    // Guards the members below, which the task's run fills while the test thread looks at them.
    std::mutex mutex;
    std::condition_variable cond;
    QList<int> delays;   // seconds, one per wait
    QList<int> reports;  // attempts; 0: the stream is back
    QStringList reasons;
    // 0 holds none of the waits, as the list has at least one entry when the comparison is made.
    int hold_at = 0;
    bool released = false;

    // To be called before the run starts. Both functions keep a pointer to this object, so it has
    // to be declared ahead of the run in order to outlive it.
    void attach(ScanTask& task)
    {
        // Takes the place of the real pause: the length asked for is noted and not slept, so
        // delays of 1, 2 and 4 seconds cost the test no 7 seconds.
        task.set_wait([this, &task](std::chrono::milliseconds delay) {
            std::unique_lock lock(mutex);
            delays.append(int(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
            cond.notify_all();
            // The current delay is already in the list here, so hold_at 3 holds the third wait and
            // lets the first two return at once.
            if (delays.size() == hold_at)
                cond.wait(lock, [&] { return released || task.stopping(); });
            return task.stopping();
        });
        task.set_reconnect_report([this](const ScanTask::Reconnect& step) {
            std::lock_guard lock(mutex);
            reports.append(step.attempt);
            reasons.append(step.reason);
            cond.notify_all();
        });
    }
    // The condition is evaluated with the mutex held, so it can look at the lists directly but
    // must not lock the mutex itself. Returns false when the time runs out.
    bool wait_for(const std::function<bool()>& done, int ms = 20000)
    {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    void release()
    {
        {
            // Changed under the mutex, so that a thread between checking the condition and going
            // to sleep cannot miss the notification. The flag stays set, and later waits are not
            // held either.
            std::lock_guard lock(mutex);
            released = true;
        }
        cond.notify_all();
    }
};

// A task run that is stopped whichever way the test function leaves.
class StoppedRun : public TaskRun
{
public:
    StoppedRun(ScanTask& task, ScanTask::Consumer consumer) : TaskRun(task, std::move(consumer), "rtltcp"), task_(task) {}
    // A derived destructor runs before that of its base, so the stop is requested before TaskRun
    // is torn down, even when a failed check has left the test function early. After an explicit
    // stop it is just a repeated request.
    ~StoppedRun() { task_.request_stop(); }

private:
    ScanTask& task_;
};

QString connect_error(const QString& address, const QString& reason)
{
    // Both values are filled in by one call, so a percent sign in the reason is not taken for
    // another placeholder.
    return QStringLiteral("Нет связи с сервером rtl_tcp %1: %2").arg(address, reason);
}

}  // namespace

// One object serves all the rows: init() sets the shared settings again before each and cleanup()
// checks the shared pool after each. The fake's state needs no reset here, since it lives in the
// server process that a test starts for itself.
class TestRtlTcpSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void greeting_and_commands_encode_data();
    void greeting_and_commands_encode();
    void addresses_parse_data();
    void addresses_parse();

    void programs_server_and_streams_data();
    void programs_server_and_streams();
    void commands_reach_server_data();
    void commands_reach_server();
    void tuner_gains_follow_greeting_data();
    void tuner_gains_follow_greeting();
    void first_connection_failure_ends_run_data();
    void first_connection_failure_ends_run();
    void stop_ends_run_while_connected();
    void killed_server_is_reconnected_data();
    void killed_server_is_reconnected();

    void model_streams_tone_and_retunes();
    void model_reports_loss_and_return();

private:
    BufferPool<unsigned char> pool{block_size};
    RtlSdrConfig settings{nullptr};
};

void TestRtlTcpSource::initTestCase()
{
    // A failure in initTestCase() keeps the remaining test functions from running, so a missing
    // program is reported once with the way to get it.
    if (!QFile::exists(QStringLiteral("/usr/bin/rtl_tcp")))
        QFAIL("rtl_tcp is needed (Debian package rtl-sdr: scripts/install-deps --test)");
    // The dynamic loader merely warns about a preload library it cannot find and carries on, so
    // rtl_tcp would then start with the real librtlsdr. Checking the path first gives a clear
    // failure instead.
    QVERIFY2(QFile::exists(QStringLiteral(FAKE_RTLSDR_PRELOAD)), FAKE_RTLSDR_PRELOAD);
}

void TestRtlTcpSource::init()
{
    settings.sample_rate = 2.4e6;
    settings.agc = false;
    settings.gain_manual = true;
    settings.gain = 420;
}

void TestRtlTcpSource::cleanup()
{
    // Holds after failed connections and killed servers too: a block that was partly filled when
    // the stream broke has to go back to the pool.
    QCOMPARE(pool.available(), pool.allocated());
}

void TestRtlTcpSource::greeting_and_commands_encode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("greeting");  // parses as one
    QTest::addColumn<quint32>("tuner");
    QTest::addColumn<quint32>("gains");

    // Twelve bytes: the letters RTL0, then the tuner number and the gain count as 32-bit numbers
    // with the high byte first. 0000001d is 29.
    QTest::newRow("R820T, 29 gains") << QByteArray::fromHex("52544c30" "00000005" "0000001d") << true << 5u << 29u;
    // Read in the wrong byte order, 00000100 would be 65536 instead of 256.
    QTest::newRow("big-endian numbers") << QByteArray::fromHex("52544c30" "01000002" "00000100") << true
                                        << 0x01000002u << 256u;
    // Exactly twelve bytes long, so it is the first four letters and not the length that have to
    // be refused.
    QTest::newRow("other magic") << QByteArray("HTTP/1.1 400") << false << 0u << 0u;
    QTest::newRow("short") << QByteArray::fromHex("52544c300000") << false << 0u << 0u;
}

// Parsing is checked against encoding: an accepted greeting has to turn back into the same bytes.
// A command is five bytes, so frequency 433920000, which is 0x19dd1800, follows its code 01 as 19
// dd 18 00.
void TestRtlTcpSource::greeting_and_commands_encode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, greeting);
    QFETCH(quint32, tuner);
    QFETCH(quint32, gains);
    QString error;
    const std::optional<RtlTcp::Greeting> g = RtlTcp::parse_greeting(bytes, &error);
    QCOMPARE(g.has_value(), greeting);
    // The error text is filled in exactly when there is no result.
    QCOMPARE(error.isEmpty(), greeting);
    if (g) {
        QCOMPARE(g->tuner, tuner);
        QCOMPARE(g->gain_count, gains);
        QCOMPARE(RtlTcp::greeting(*g), bytes);
    }
    // What rtl_tcp reads: the code, then the argument big-endian.
    QCOMPARE(RtlTcp::command(RtlTcp::Command::Frequency, 433920000), QByteArray::fromHex("0119dd1800"));
    // A negative gain travels as its 32-bit two's complement: 0xfffffff6 is -10, or -1.0 dB.
    QCOMPARE(RtlTcp::command(RtlTcp::Command::Gain, 0xfffffff6u), QByteArray::fromHex("04fffffff6"));
}

void TestRtlTcpSource::addresses_parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("host:port") << "pi.local:1235" << true << "pi.local" << 1235;
    // Without a port the address gets the default passed to parse() below, 1234.
    QTest::newRow("no port") << "192.168.1.7" << true << "192.168.1.7" << 1234;
    QTest::newRow("v6") << "[::1]:4000" << true << "::1" << 4000;
    QTest::newRow("spaces around") << " host:1 " << true << "host" << 1;
    // Ports end at 65535, so 99999 has to be refused and not wrapped round to some other port.
    QTest::newRow("port too big") << "host:99999" << false << "" << 0;
    QTest::newRow("port zero") << "host:0" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    // Without brackets the last colon of an IPv6 address cannot be told from the one before a
    // port, so the text is refused rather than guessed at.
    QTest::newRow("bare v6") << "::1" << false << "" << 0;
}

void TestRtlTcpSource::addresses_parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<TcpLink::Address> a = TcpLink::parse(text, 1234);
    QCOMPARE(a.has_value(), ok);
    // Host and port are compared for accepted addresses; in the refused rows those columns are
    // mere fillers.
    if (a) {
        QCOMPARE(a->host, host);
        QCOMPARE(int(a->port), port);
    }
}

void TestRtlTcpSource::programs_server_and_streams_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("agc");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<int>("gain");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("manual gain") << 100e6 << 2.4e6 << false << true << 420
                                 << QStringList{"rtlsdr_set_agc_mode 0", "rtlsdr_set_sample_rate 2400000",
                                                "rtlsdr_set_center_freq 100000000", "rtlsdr_set_tuner_gain_mode 1",
                                                "rtlsdr_set_tuner_gain 420"};
    // The gain is sent at the start even in automatic mode, here as 0, and the fractions are cut:
    // 3200000.9 becomes 3200000.
    QTest::newRow("fractions cut, agc, automatic gain")
        << 433920000.9 << 3200000.9 << true << false << 0
        << QStringList{"rtlsdr_set_agc_mode 1", "rtlsdr_set_sample_rate 3200000", "rtlsdr_set_center_freq 433920000",
                       "rtlsdr_set_tuner_gain_mode 0", "rtlsdr_set_tuner_gain 0"};
}

void TestRtlTcpSource::programs_server_and_streams()
{
    QFETCH(double, center);
    QFETCH(double, rate);
    QFETCH(bool, agc);
    QFETCH(bool, manual);
    QFETCH(int, gain);
    QFETCH(QStringList, expected);
    RtlTcpServer server;
    QVERIFY(server.start());
    settings.sample_rate = rate;
    settings.agc = agc;
    settings.gain_manual = manual;
    settings.gain = gain;

    ScanRtlTcpTask task(server.address(), &pool, Band{center, rate}, &settings);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    QVERIFY(blocks.wait(4, 20000));
    // Other calls may lie between the expected ones, but the order has to hold. On failure the
    // calls actually received are printed.
    QVERIFY2(server.wait_calls(expected), qPrintable(server.client_calls().join(", ")));
    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());

    for (const Block& b : blocks.all()) {
        QCOMPARE(b.size, block_size);
        // The label keeps the centre and rate as given to the task, fractions included, although
        // the server was sent whole numbers.
        QCOMPARE(b.band, (Band{center, rate}));
    }
    // The fake's tone (200 kHz, amplitude 60 around 127.5) arrives as it was sent.
    const std::vector<unsigned char> head = blocks.all().front().head;
    // The spread of more than 60 shows that a tone really is there; a constant 127 would pass the
    // range check on its own. At full swing the spread is about 120.
    const auto [lo, hi] = std::minmax_element(head.begin(), head.end());
    QVERIFY2(*lo >= 67 && *hi <= 188 && *hi - *lo > 60,
             qPrintable(QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size())).toHex(' ')));
}

void TestRtlTcpSource::commands_reach_server_data()
{
    QTest::addColumn<double>("retune");  // 0: none
    QTest::addColumn<QVariantList>("changes");  // key, value pairs set in the settings
    QTest::addColumn<QStringList>("expected");  // after the start-up commands

    QTest::newRow("retune") << 120000000.9 << QVariantList{} << QStringList{"rtlsdr_set_center_freq 120000000"};
    QTest::newRow("manual gain") << 0.0 << QVariantList{"gain", 496} << QStringList{"rtlsdr_set_tuner_gain 496"};
    QTest::newRow("agc on") << 0.0 << QVariantList{"agc", true} << QStringList{"rtlsdr_set_agc_mode 1"};
    QTest::newRow("automatic gain") << 0.0 << QVariantList{"gain_manual", false}
                                    << QStringList{"rtlsdr_set_tuner_gain_mode 0"};
    // The first change turns manual gain off, the second turns it on again and has to bring the
    // stored 420 with it, because the tuner has been choosing its own gain meanwhile.
    QTest::newRow("back to manual sends the gain again")
        << 0.0 << QVariantList{"gain_manual", false, "gain_manual", true}
        << QStringList{"rtlsdr_set_tuner_gain_mode 0", "rtlsdr_set_tuner_gain_mode 1", "rtlsdr_set_tuner_gain 420"};
}

void TestRtlTcpSource::commands_reach_server()
{
    QFETCH(double, retune);
    QFETCH(QVariantList, changes);
    QFETCH(QStringList, expected);
    RtlTcpServer server;
    QVERIFY(server.start());

    ScanRtlTcpTask task(server.address(), &pool, Band{100e6, 2.4e6}, &settings);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    QVERIFY(blocks.wait(2, 20000));
    const QStringList start = {"rtlsdr_set_agc_mode 0", "rtlsdr_set_sample_rate 2400000",
                               "rtlsdr_set_center_freq 100000000", "rtlsdr_set_tuner_gain_mode 1",
                               "rtlsdr_set_tuner_gain 420"};
    // The start-up commands have to be in the log before it is measured. One arriving late would
    // otherwise be counted among the calls that answer the change.
    QVERIFY(server.wait_calls(start));
    const int before = int(server.client_calls().size());

    // Takes the list two entries at a time, key and value; setting a value does not reach the
    // server until request_gains() is called.
    for (int i = 0; i + 1 < changes.size(); i += 2) {
        QVERIFY(settings.set_gain({changes[i].toString(), changes[i + 1]}));
        task.request_gains(settings.gains());
        // With four entries, i = 0 gives 3 < 4 and waits, while i = 2 gives 5 < 4 and does not.
        // Asked for back to back, off and on again could cancel out and send nothing.
        if (i + 3 < changes.size()) {  // a later change of the same row: after this one went out
            const int n = blocks.size();
            QVERIFY(blocks.wait(n + 2, 20000));
        }
    }
    if (retune != 0)
        task.retune_to(retune);
    const auto after = [&] { return server.client_calls().mid(before); };
    QDeadlineTimer deadline(20000);
    // Waits for an exact match and not for a subsequence, so an unexpected extra command fails the
    // comparison below.
    while (after() != expected && !deadline.hasExpired())
        QThread::msleep(20);
    QCOMPARE(after(), expected);
    // Blocks after the retune carry the new centre.
    if (retune != 0) {
        // Blocks already under way at the retune may still carry the old centre, so two more are
        // awaited before the newest label is checked. It holds 120000000.9, uncut.
        const int n = blocks.size();
        QVERIFY(blocks.wait(n + 2, 20000));
        QCOMPARE(blocks.all().back().band.center, retune);
    }
    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(task.gain_report().refusals.size(), 0);
}

// The greeting carries the tuner type and the number of gains but not their values, so the task
// has to know the values for each type. The rows give what it should report for each.
void TestRtlTcpSource::tuner_gains_follow_greeting_data()
{
    QTest::addColumn<int>("tuner");
    QTest::addColumn<QList<int>>("gains");

    const std::vector<int> r820t = fake_rtlsdr::r820t_gains();
    QTest::newRow("R820T") << int(RTLSDR_TUNER_R820T) << QList<int>(r820t.begin(), r820t.end());
    // The R828D is expected to report the same table as the R820T.
    QTest::newRow("R828D") << int(RTLSDR_TUNER_R828D) << QList<int>(r820t.begin(), r820t.end());
    QTest::newRow("E4000") << int(RTLSDR_TUNER_E4000)
                           << QList<int>{-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420};
    QTest::newRow("FC0012") << int(RTLSDR_TUNER_FC0012) << QList<int>{-99, -40, 71, 179, 192};
    QTest::newRow("FC0013") << int(RTLSDR_TUNER_FC0013)
                            << QList<int>{-99, -73, -65, -63, -60, -58, -54, 58,  61,  63,  65, 67,
                                          68,  70,  71,  179, 181, 182, 184, 186, 188, 191, 197};
    // No table: the controls keep the stored gain.
    QTest::newRow("FC2580") << int(RTLSDR_TUNER_FC2580) << QList<int>{};
    QTest::newRow("unknown") << int(RTLSDR_TUNER_UNKNOWN) << QList<int>{};
}

void TestRtlTcpSource::tuner_gains_follow_greeting()
{
    QFETCH(int, tuner);
    QFETCH(QList<int>, gains);
    RtlTcpServer server;
    // The tuner number goes to the fake through the server's environment, so the greeting is still
    // written by rtl_tcp itself.
    QVERIFY(server.start(tuner));

    ScanRtlTcpTask task(server.address(), &pool, Band{100e6, 2.4e6}, &settings);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    // The gains are reported before the first block.
    QVERIFY(blocks.wait(1, 20000));
    QCOMPARE(task.gain_report().choices.values, gains);
    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());
}

void TestRtlTcpSource::first_connection_failure_ends_run_data()
{
    QTest::addColumn<QByteArray>("reply");  // what the test's server sends
    QTest::addColumn<bool>("keep_open");
    QTest::addColumn<QString>("reason");  // empty: the port is not listened on

    QTest::newRow("refused port") << QByteArray() << false << QString();
    // 48 54 54 50 are the letters HTTP in hex. The connection stays open, so the refusal has to
    // come from the bytes received and not from a close.
    QTest::newRow("not rtl_tcp") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << true
                                 << "not an rtl_tcp server (greeting starts with \"48 54 54 50\" instead of \"RTL0\")";
    // The length is given because the text contains zero bytes. Six of the twelve greeting bytes
    // arrive before the connection ends.
    QTest::newRow("closed in the greeting") << QByteArray("RTL0\0\0", 6) << false
                                            << "the server closed the connection";
    QTest::newRow("closed at once") << QByteArray() << false << "the server closed the connection";
}

void TestRtlTcpSource::first_connection_failure_ends_run()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, keep_open);
    QFETCH(QString, reason);
    std::unique_ptr<ReplyServer> server;
    QString address = QStringLiteral("127.0.0.1:%1").arg(unused_port());
    // An empty reason stands for a port without a server. The expected text is then the system's
    // own for a refused connection, looked up here because it may depend on the locale.
    if (!reason.isEmpty()) {
        server = std::make_unique<ReplyServer>(reply, keep_open);
        QVERIFY(server->port > 0);
        address = server->address();
    } else {
        reason = QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
    }

    ScanRtlTcpTask task(address, &pool, Band{100e6, 2.4e6}, &settings);
    // Attached although no reconnect is expected: empty lists at the end prove that none was
    // tried.
    Reconnects reconnects;
    reconnects.attach(task);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    // No stop is requested, so the run has to end by itself after the first failed connection. The
    // lists can be read without the lock once it has.
    QVERIFY(run.finished(30000));
    QCOMPARE(run.errors(), QStringList{connect_error(address, reason)});
    // A wrong address is not retried.
    QCOMPARE(reconnects.delays, QList<int>());
    QCOMPARE(reconnects.reports, QList<int>());
    QCOMPARE(blocks.size(), 0);
}

void TestRtlTcpSource::stop_ends_run_while_connected()
{
    // The server greets and then sends nothing: the read waits, the stop ends it.
    ReplyServer server(RtlTcp::greeting({5, 29}), true);
    ScanRtlTcpTask task(server.address(), &pool, Band{100e6, 2.4e6}, &settings);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    // The gains are known once the greeting has been read, so from here on the task is past
    // connecting and depends on stream data that will not come.
    QCOMPARE(wait_choices(task).values.size(), 29);
    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(blocks.size(), 0);
}

void TestRtlTcpSource::killed_server_is_reconnected_data()
{
    QTest::addColumn<int>("hold_at");  // the wait the server is restarted in
    QTest::addColumn<QList<int>>("delays");

    // The server is back before the first retry, so a single delay of 1 second is asked for.
    QTest::newRow("back in the first wait") << 1 << QList<int>{1};
    // Retries 1 and 2 meet a port without a server and are refused. The delay doubles each time,
    // 1, 2, 4, and the server returns during the third.
    QTest::newRow("refused twice meanwhile") << 3 << QList<int>{1, 2, 4};
}

void TestRtlTcpSource::killed_server_is_reconnected()
{
    QFETCH(int, hold_at);
    QFETCH(QList<int>, delays);
    RtlTcpServer server;
    QVERIFY(server.start());

    LogLines log;
    ScanRtlTcpTask task(server.address(), &pool, Band{100e6, 2.4e6}, &settings);
    Reconnects reconnects;
    // Set before the run starts, as the waiting function reads it during the run.
    reconnects.hold_at = hold_at;
    reconnects.attach(task);
    Blocks blocks;
    StoppedRun run(task, blocks.consumer());
    // Blocks have to have arrived first: a connection lost after a good start is retried, while a
    // first connection that fails ends the run.
    QVERIFY(blocks.wait(2, 20000));

    server.kill();
    QVERIFY2(reconnects.wait_for([&] { return reconnects.delays.size() == hold_at; }),
             qPrintable(QString("waits: %1").arg(reconnects.delays.size())));
    // The run is held in its wait now, so the list does not change while it is compared.
    QCOMPARE(reconnects.delays, delays);
    QCOMPARE(reconnects.reports.first(), 1);
    QVERIFY(log.any_starting(QStringLiteral("rtltcp: connection to %1 lost: ").arg(server.address())));
    // Retuned meanwhile: the server that comes back gets the centre in effect.
    task.retune_to(101e6);

    // No blocks can arrive while the run is held and the server is down, so the blocks counted
    // beyond this number come from the new connection.
    const int before = blocks.size();
    QVERIFY(server.start());
    reconnects.release();
    QVERIFY(blocks.wait(before + 2, 20000));
    QVERIFY(reconnects.wait_for([&] { return reconnects.reports.contains(0); }));
    // The restarted server knows nothing of the earlier settings, so the rate, centre and gain
    // have to be sent again. Its log is new, so calls made to the first server cannot satisfy this
    // check.
    QVERIFY(server.wait_calls({"rtlsdr_set_sample_rate 2400000", "rtlsdr_set_center_freq 101000000",
                               "rtlsdr_set_tuner_gain 420"}));
    QCOMPARE(blocks.all().back().band.center, 101e6);
    // The number of retries equals hold_at, because the retry right after the held wait is the one
    // that succeeds.
    QVERIFY(log.any_starting(QStringLiteral("rtltcp: reconnected after %1 retries").arg(hold_at)));

    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());
}

void TestRtlTcpSource::model_streams_tone_and_retunes()
{
    RtlTcpServer server;
    QVERIFY(server.start());
    // The fake's tone sits 200 kHz above the centre: bin 1024 + 128 of 2048 at 3.2 MS/s.
    config().rtlsdr.sample_rate = 3.2e6;
    config().rtlsdr.center_freq = 100000000.9;
    // The first entry is the one selected by default, as checked below; the second shows that the
    // whole list is offered.
    config().rtlsdr.servers = {server.address(), QStringLiteral("pi.local:1234")};

    Model model;
    model.set_source(DataSource::RtlSdr, DataTransp::Ip, true);
    QCOMPARE(model.selectors(), config().rtlsdr.servers);
    QCOMPARE(model.selector(), std::optional<QString>(server.address()));
    Errors errors(model);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    // The transport decides which task the Model builds, and Ip has to give the network one.
    QVERIFY(dynamic_cast<ScanRtlTcpTask*>(model.source_task()));
    QCOMPARE(wait_peak(model, 1024 + 128), 1024 + 128);
    // The Model rounds the start centre to whole hertz; a retune is cut to whole hertz, as over USB.
    QVERIFY(server.wait_calls({"rtlsdr_set_center_freq 100000001"}));

    model.tune(120000000.9, 0);
    // Listing both centres checks that the retune came after the start value, not just that it
    // came.
    QVERIFY(server.wait_calls({"rtlsdr_set_center_freq 100000001", "rtlsdr_set_center_freq 120000000"}));
    // The tone stays 200 kHz above whatever centre is set, so its peak returns to column 1152
    // after the retune.
    QCOMPARE(wait_peak(model, 1024 + 128), 1024 + 128);

    model.stop();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
}

void TestRtlTcpSource::model_reports_loss_and_return()
{
    RtlTcpServer server;
    QVERIFY(server.start());
    config().rtlsdr.sample_rate = 2.4e6;
    config().rtlsdr.center_freq = 100e6;

    Model model;
    model.set_source(DataSource::RtlSdr, DataTransp::Ip, true);
    model.set_selector(server.address());
    Errors errors(model);
    // Collects the status reports with their two arguments: the text at index 0 and the kind of
    // message at index 1.
    QSignalSpy reports(&model.device_resume(), &DeviceResume::report);
    model.start(QSize(2048, 300));
    // The stream has to be running before the server is killed, as a failed first connection would
    // be an error that ends the run.
    QTRY_VERIFY_WITH_TIMEOUT(model.source_task()->blocks() >= 2, 20000);

    // The loss is a report, not an error: the run waits for the server.
    server.kill();
    // The check is repeated while the event loop runs. The waits between retries are real here,
    // which is why the time limits are so long.
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 1, 30000);
    QCOMPARE(reports.first().at(1).value<StatusMessage>(), StatusMessage::Error);
    QVERIFY2(reports.first().at(0).toString().startsWith(
                 QStringLiteral("Нет связи с RTL-SDR: попытка <b>1</b> через <b>1 с</b> (")),
             qPrintable(reports.first().at(0).toString()));
    QVERIFY(model.running());

    QVERIFY(server.start());
    // Further attempts may be reported before this one, so the last report is looked at and not
    // the second.
    QTRY_VERIFY_WITH_TIMEOUT(reports.last().at(1).value<StatusMessage>() == StatusMessage::Info, 60000);
    QCOMPARE(reports.last().at(0).toString(), QStringLiteral("Связь с RTL-SDR восстановлена, приём продолжен"));
    const std::int64_t blocks = model.source_task()->blocks();
    // The message alone does not prove that data flows again; the block count has to grow past the
    // value taken after it.
    QTRY_VERIFY_WITH_TIMEOUT(model.source_task()->blocks() > blocks, 20000);
    model.stop();
    // Gives an error still in the event queue the chance to arrive before the list is checked to
    // be empty.
    QTest::qWait(50);
    QCOMPARE(errors.texts, QStringList());
}

// Supplies main() with an application object and event loop. The moc output has to be included
// after the class, which is declared in this source file.
QTEST_MAIN(TestRtlTcpSource)
#include "test_rtltcp_source.moc"
