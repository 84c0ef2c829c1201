// SIGTERM and SIGINT leave through the event loop: exec() returns 0 and
// aboutToQuit (where the program saves its settings) is emitted.

#include "app/signal_quitter.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <thread>

class TestSignalQuitter : public QObject
{
    Q_OBJECT

private slots:
    void signal_quits_through_the_event_loop_data()
    {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("other_thread");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGTERM on a worker thread") << SIGTERM << true;
    }
    void signal_quits_through_the_event_loop()
    {
        QFETCH(int, signo);
        QFETCH(bool, other_thread);
        struct sigaction before = {};
        QCOMPARE(sigaction(signo, nullptr, &before), 0);
        int quits = 0;
        const QMetaObject::Connection about =
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&] { ++quits; });
        {
            SignalQuitter quitter;
            QSignalSpy caught(&quitter, &SignalQuitter::caught);
            QTimer::singleShot(0, this, [&] {
                if (other_thread)
                    std::thread([signo] { ::raise(signo); }).join();
                else
                    ::raise(signo);
            });
            // Without the quitter the signal ends this test (QtTest's handler aborts); a lost one
            // makes exec() return 3.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, QCoreApplication::instance(), [] { QCoreApplication::exit(3); });
            guard.start(60000);
            QCOMPARE(QCoreApplication::exec(), 0);
            QCOMPARE(caught.count(), 1);
            QCOMPARE(caught.at(0).at(0).toInt(), signo);
        }
        disconnect(about);
        QCOMPARE(quits, 1);

        // The handlers the quitter found are back.
        struct sigaction now = {};
        QCOMPARE(sigaction(signo, nullptr, &now), 0);
        QVERIFY(now.sa_handler == before.sa_handler);
        QCOMPARE(now.sa_flags, before.sa_flags);
    }
};

QTEST_GUILESS_MAIN(TestSignalQuitter)
#include "test_signal_quitter.moc"
