/*
 * Checks the delay, timeout and signal waits of Async in real time, each run to its end in a
 * nested event loop. Tests that expect a value use QCoro::waitFor; those that expect an error use
 * runToEnd, which hands the exception back as an outcome to inspect.
 */
#include "core/async.h"
#include "testsupport.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

class TestAsync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void delayWaits();
    void timeoutPassesResults();
    void timeoutThrows();
    void timeoutPassesErrors();
    void signalWaitEndsEveryWay();
};

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, int value)
{
    co_await Async::delay(wait);
    co_return value;
}

QCoro::Task<> failAfter(std::chrono::milliseconds wait)
{
    co_await Async::delay(wait);
    throw AppError::tunnelRefusal(QStringLiteral("not given"), QStringLiteral("no permission"));
}

} // namespace

void TestAsync::delayWaits()
{
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(Async::delay(30ms));
    // Leaves 5 ms of slack for a timer that fires slightly early.
    QVERIFY(timer.elapsed() >= 25);
}

void TestAsync::timeoutPassesResults()
{
    QCOMPARE(QCoro::waitFor(Async::withTimeout(answerAfter(5ms, 7), 1000ms, QStringLiteral("x"))), 7);
}

void TestAsync::timeoutThrows()
{
    // The limit of 20 ms passes long before the answer at 500 ms, and the label given here becomes
    // the error's text.
    const auto outcome = runToEnd(Async::withTimeout(answerAfter(500ms, 7), 20ms, QStringLiteral("start")));
    QVERIFY(!outcome.value);
    QCOMPARE(outcome.appError().kind(), AppError::Kind::Timeout);
    QCOMPARE(outcome.appError().text(), QStringLiteral("start"));
    // Let the abandoned task finish so nothing is left behind.
    QCoro::waitFor(Async::delay(600ms));
}

void TestAsync::timeoutPassesErrors()
{
    // The task fails at 5 ms, well within the limit, so its own error must come through and not a
    // Timeout.
    const auto outcome = runToEnd(Async::withTimeout(failAfter(5ms), 1000ms, QStringLiteral("start")));
    QCOMPARE(outcome.appError().kind(), AppError::Kind::TunnelRefusal);
    QCOMPARE(outcome.appError().code(), QStringLiteral("not given"));
}

void TestAsync::signalWaitEndsEveryWay()
{
    Emitter emitter;
    QTimer::singleShot(5, &emitter, &Emitter::fired);
    QCOMPARE(QCoro::waitFor(Async::waitForSignal(&emitter, &Emitter::fired, 1000ms)), Async::WaitResult::Signalled);
    // The single shot has already fired, so nothing ends this wait but its limit.
    QCOMPARE(QCoro::waitFor(Async::waitForSignal(&emitter, &Emitter::fired, 10ms)), Async::WaitResult::TimedOut);

    auto *doomed = new Emitter;
    QTimer::singleShot(5, doomed, &QObject::deleteLater);
    // With -1ms the wait does not time out; deleting the sender ends it.
    QCOMPARE(QCoro::waitFor(Async::waitForSignal(doomed, &Emitter::fired, -1ms)), Async::WaitResult::SenderGone);
}

// Timers and an event loop are enough here, so no GUI application is created.
QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
