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
    void programEndEndsEveryWait_data();
    void programEndEndsEveryWait();
    void programEndResumesWhatWasWokenOnce();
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

// Counts the frames of the coroutines below that are still alive: a frame
// that is never resumed keeps its Frame.
int g_framesAlive = 0;

struct Frame {
    Frame() { ++g_framesAlive; }
    ~Frame() { --g_framesAlive; }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
};

enum class Waiting { Delay, Signal, TimeLimit, Nested, AnotherWaitAfter };

QCoro::Task<> longDelay()
{
    Frame frame;
    co_await Async::delay(std::chrono::hours(1));
}

// Waits as `how` says, as the program's coroutines do when it quits, and
// writes what the wait gave into `outcome`.
QCoro::Task<> waitAsTold(Waiting how, Emitter *emitter, std::shared_ptr<QString> outcome)
{
    Frame frame;
    try {
        switch (how) {
        case Waiting::Delay:
            co_await Async::delay(std::chrono::hours(1));
            *outcome = QStringLiteral("delay over");
            break;
        case Waiting::Signal: {
            const auto result = co_await Async::waitForSignal(emitter, &Emitter::fired, -1ms);
            *outcome = result == Async::WaitResult::SenderGone ? QStringLiteral("sender gone") : QStringLiteral("signalled");
            break;
        }
        case Waiting::TimeLimit: {
            auto wait = Async::waitForSignal(emitter, &Emitter::fired, -1ms);
            co_await Async::withTimeout(std::move(wait), std::chrono::hours(1), QStringLiteral("the wait"));
            *outcome = QStringLiteral("no error");
            break;
        }
        case Waiting::Nested:
            co_await longDelay();
            *outcome = QStringLiteral("inner over");
            break;
        case Waiting::AnotherWaitAfter:
            co_await Async::delay(std::chrono::hours(1));
            co_await Async::waitForSignal(emitter, &Emitter::fired, std::chrono::hours(1));
            *outcome = QStringLiteral("both over");
            break;
        }
    } catch (const AppError &error) {
        *outcome = error.text();
    }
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

void TestAsync::programEndEndsEveryWait_data()
{
    QTest::addColumn<Waiting>("how");
    QTest::addColumn<int>("resumed"); // suspended coroutines
    QTest::addColumn<QString>("outcome");

    QTest::newRow("delay") << Waiting::Delay << 1 << QStringLiteral("delay over");
    QTest::newRow("signal of a live sender") << Waiting::Signal << 1 << QStringLiteral("sender gone");
    // The time limit and the signal wait inside it both end.
    QTest::newRow("time limit") << Waiting::TimeLimit << 2 << QStringLiteral("the wait (the program is ending)");
    QTest::newRow("inside an awaited task") << Waiting::Nested << 1 << QStringLiteral("inner over");
    QTest::newRow("another wait after the first") << Waiting::AnotherWaitAfter << 2 << QStringLiteral("both over");
}

// No event loop runs between the waits and their end, as after exec()
// returned: every frame still goes, each wait having given its end.
void TestAsync::programEndEndsEveryWait()
{
    QFETCH(Waiting, how);
    QFETCH(int, resumed);
    QFETCH(QString, outcome);

    Emitter emitter;
    auto seen = std::make_shared<QString>();
    waitAsTold(how, &emitter, seen);
    QCOMPARE(g_framesAlive, how == Waiting::Nested ? 2 : 1);

    QCOMPARE(Async::endPendingWaits(), resumed);
    QCOMPARE(g_framesAlive, 0);
    QCOMPARE(*seen, outcome);
    // Nothing is left for a later event loop to resume.
    QCoreApplication::processEvents();
    QCOMPARE(Async::endPendingWaits(), 0);
}

// A wait that its event ended just before the end, its wake-up not yet run:
// resumed by the end, and never again by the posted wake-up.
void TestAsync::programEndResumesWhatWasWokenOnce()
{
    Emitter emitter;
    auto seen = std::make_shared<QString>();
    waitAsTold(Waiting::Signal, &emitter, seen);
    Q_EMIT emitter.fired();
    QCOMPARE(g_framesAlive, 1);

    QCOMPARE(Async::endPendingWaits(), 1);
    QCOMPARE(g_framesAlive, 0);
    QCOMPARE(*seen, QStringLiteral("signalled"));
    seen->clear();
    QCoreApplication::processEvents();
    QVERIFY(seen->isEmpty());
}

// Timers and an event loop are enough here, so no GUI application is created.
QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
