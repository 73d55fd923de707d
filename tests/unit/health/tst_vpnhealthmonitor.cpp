/*
 * Runs VpnHealthMonitor against scripted callbacks and compares its failure count, its state and
 * the calls it makes. A Harness supplies the callbacks, takes each probe's outcome from a script
 * and records what the monitor reported. Most tests set the period to an hour and call check()
 * themselves, so that every step is theirs to order; the timer tests use periods of 20 or 50 ms
 * and poll for the result. The callbacks point into the Harness, so a test declares it before the
 * monitor and the monitor is destroyed first.
 */
#include "connection/vpnhealthmonitor.h"
#include "core/apperror.h"
#include "core/async.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// What the next probe does.
enum class Outcome { Healthy, Unhealthy, ThrowsAtOnce, ThrowsLater, Held };
// Test data columns hold values by metatype; this lets Outcome, alone or in a QList, be a column
// type.
Q_DECLARE_METATYPE(Outcome)

enum class Condition { Allow, Deny, Throw };
Q_DECLARE_METATYPE(Condition)

// Holds a probe or a handler until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // The signal is not remembered. Opening the gate before the probe or handler has reached its
    // wait would be lost, so tests first make sure the check is under way.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

namespace {

// A long period keeps the timer out of tests that drive check() by hand.
constexpr auto handDriven = std::chrono::hours(1);

// The outcome is copied into the coroutine frame, but gate and heldResult stay pointers into the
// Harness, which must live until the probe has ended. heldResult is read only after the gate
// opens, so its value at that moment decides.
QCoro::Task<bool> runProbe(Outcome outcome, Gate *gate, bool *heldResult)
{
    switch (outcome) {
    case Outcome::Healthy:
        co_return true;
    case Outcome::ThrowsLater:
        // The suspension puts the error after the point where the caller already has a task, so it
        // can only surface when that task is awaited.
        co_await Async::delay(1ms);
        throw AppError::connection(QStringLiteral("probe broke"));
    case Outcome::Held:
        co_await Async::waitForSignal(gate, &Gate::opened, 5s);
        co_return *heldResult;
    // ThrowsAtOnce does not get here from the Harness, which throws before calling runProbe(); the
    // case keeps the switch complete.
    case Outcome::Unhealthy:
    case Outcome::ThrowsAtOnce:
        break;
    }
    co_return false;
}

// An outcome other than ThrowsLater gives a task that is finished at once. ThrowsAtOnce is handled
// in the Harness callback before this is called.
QCoro::Task<> runHandler(Outcome action)
{
    if (action == Outcome::ThrowsLater) {
        co_await Async::delay(1ms);
        throw AppError::state(QStringLiteral("reconnect broke"));
    }
}

// Scripted callbacks for one monitor, with a record of what they saw.
struct Harness {
    QList<Outcome> script; // outcomes of the next probes, then `fallback`
    Outcome fallback = Outcome::Unhealthy;
    Condition condition = Condition::Allow;
    bool heldResult = false;
    std::function<void()> duringProbe;
    std::function<void()> duringFailure;
    Outcome unhealthyAction = Outcome::Healthy; // Throws* make onUnhealthy throw
    Gate gate;

    int probeCalls = 0;
    QList<int> reported;
    int unhealthyRuns = 0;
    // This and the next flag start as the opposite of what the tests expect, so a handler that
    // never recorded them cannot pass by accident.
    bool runningDuringUnhealthy = true;
    bool checkingDuringUnhealthy = false;
    // Not owned. It is set at the end of make() and is valid only while the returned pointer's
    // object lives; the unhealthy callback reads it.
    VpnHealthMonitor *monitor = nullptr;

    // Each callback captures this Harness by address, so the Harness must neither move nor die
    // before the monitor. The callbacks are passed in the order condition, probe, unhealthy
    // handler, failure report.
    std::unique_ptr<VpnHealthMonitor> make(std::chrono::milliseconds interval, int maxFailures = 3)
    {
        auto created = std::make_unique<VpnHealthMonitor>(
            [this] {
                if (condition == Condition::Throw)
                    throw AppError::state(QStringLiteral("condition broke"));
                return condition == Condition::Allow;
            },
            [this]() -> QCoro::Task<bool> {
                ++probeCalls;
                // The outcome is taken before the hook runs, so nothing the hook does to the
                // script or the monitor changes what this probe returns. Once the script is empty,
                // fallback applies without end.
                const Outcome outcome = script.isEmpty() ? fallback : script.takeFirst();
                if (duringProbe)
                    duringProbe();
                // This lambda is not a coroutine; it only hands on the task of one. The throw
                // therefore leaves the call itself, before a task exists, whereas a throw inside
                // runProbe() is stored in its task.
                if (outcome == Outcome::ThrowsAtOnce)
                    throw AppError::connection(QStringLiteral("probe broke at once"));
                return runProbe(outcome, &gate, &heldResult);
            },
            [this]() -> QCoro::Task<> {
                ++unhealthyRuns;
                // The state is recorded on entry, so it is there even when the action below
                // throws.
                runningDuringUnhealthy = monitor->isRunning();
                checkingDuringUnhealthy = monitor->isChecking();
                if (unhealthyAction == Outcome::ThrowsAtOnce)
                    throw AppError::state(QStringLiteral("reconnect broke at once"));
                return runHandler(unhealthyAction);
            },
            [this](int count) {
                // The count is stored before the hook, so a hook that throws still leaves its
                // failure on record.
                reported << count;
                if (duringFailure)
                    duringFailure();
            },
            interval, maxFailures);
        monitor = created.get();
        return created;
    }
};

} // namespace

// Each test builds its own callbacks and monitor, so no state passes from one to the next. A slot
// ending in _data supplies the rows for the test of the same name.
class TestVpnHealthMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countsConsecutiveFailures_data();
    void countsConsecutiveFailures();
    void firstCheckComesOnePeriodAfterStart();
    void timerRunsChecksUntilUnhealthy();
    void stopDuringProbeDropsResult_data();
    void stopDuringProbeDropsResult();
    void tickWhileCheckingDoesNothing();
    void conditionGuardsTheCheck_data();
    void conditionGuardsTheCheck();
    void checkWhileStoppedDoesNothing();
    void callbackErrorsAreSwallowed_data();
    void callbackErrorsAreSwallowed();
    void destroyedDuringCheck_data();
    void destroyedDuringCheck();
};

// counts holds failures() after each check, while reported holds the numbers passed to the failure
// callback. They part at the threshold: with a limit of 3 the third failure is reported as 3, but
// the counter already reads 0 afterwards.
void TestVpnHealthMonitor::countsConsecutiveFailures_data()
{
    QTest::addColumn<QList<Outcome>>("script");
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<int>>("reported");
    QTest::addColumn<int>("probeCalls");
    QTest::addColumn<int>("unhealthyRuns");

    using O = Outcome;
    QTest::newRow("failure, failure, success, failure")
        << QList<O>{O::Unhealthy, O::Unhealthy, O::Healthy, O::Unhealthy} << 3
        << QList<int>{1, 2, 0, 1} << QList<int>{1, 2, 1} << 4 << 0;
    // The fourth outcome is never used. The third failure stops the monitor, so the fourth check()
    // makes no probe: probeCalls stays at 3 and the counter at 0.
    QTest::newRow("three failures stop the monitor")
        << QList<O>{O::Unhealthy, O::Unhealthy, O::Unhealthy, O::Unhealthy} << 3
        << QList<int>{1, 2, 0, 0} << QList<int>{1, 2, 3} << 3 << 1;
    // An error thrown by the call, an error thrown from the task and a plain false each add one,
    // which makes 3 and runs the handler once.
    QTest::newRow("errors count as failures")
        << QList<O>{O::ThrowsAtOnce, O::ThrowsLater, O::Unhealthy} << 3
        << QList<int>{1, 2, 0} << QList<int>{1, 2, 3} << 3 << 1;
    QTest::newRow("success in between starts over")
        << QList<O>{O::Unhealthy, O::Unhealthy, O::Healthy, O::Unhealthy, O::Unhealthy} << 3
        << QList<int>{1, 2, 0, 1, 2} << QList<int>{1, 2, 1, 2} << 5 << 0;
    // The first failure is reported as 1 and meets the limit at once; the second check finds the
    // monitor stopped.
    QTest::newRow("threshold of one")
        << QList<O>{O::Unhealthy, O::Unhealthy} << 1
        << QList<int>{0, 0} << QList<int>{1} << 1 << 1;
}

void TestVpnHealthMonitor::countsConsecutiveFailures()
{
    QFETCH(QList<Outcome>, script);
    QFETCH(int, maxFailures);
    QFETCH(QList<int>, counts);

    Harness h;
    h.script = script;
    auto monitor = h.make(handDriven, maxFailures);
    monitor->start();

    QList<int> seen;
    for (qsizetype i = 0; i < script.size(); ++i) {
        // waitFor() runs the event loop until the check ends, which the delayed throw needs. Each
        // check is finished before the next, so no call is skipped as overlapping.
        QCoro::waitFor(monitor->check());
        QVERIFY(!monitor->isChecking());
        seen << monitor->failures();
    }

    QCOMPARE(seen, counts);
    QTEST(h.reported, "reported");
    QTEST(h.probeCalls, "probeCalls");
    QTEST(h.unhealthyRuns, "unhealthyRuns");
    QCOMPARE(monitor->isRunning(), h.unhealthyRuns == 0);
    if (h.unhealthyRuns > 0) {
        // Stopped before the handler runs, and still counted as checking.
        QVERIFY(!h.runningDuringUnhealthy);
        QVERIFY(h.checkingDuringUnhealthy);
    }
}

void TestVpnHealthMonitor::firstCheckComesOnePeriodAfterStart()
{
    Harness h;
    // Healthy probes keep the monitor from reaching its limit and stopping.
    h.fallback = Outcome::Healthy;
    QElapsedTimer elapsed;
    qint64 firstProbeAt = -1;
    h.duringProbe = [&] {
        // Only the first probe's time is kept; later ticks must not overwrite it.
        if (firstProbeAt < 0)
            firstProbeAt = elapsed.elapsed();
    };
    auto monitor = h.make(50ms);

    // The clock starts before the monitor, so the measured time cannot come out shorter than the
    // real wait.
    elapsed.start();
    monitor->start();
    QVERIFY(monitor->isRunning());
    // A first check queued with no delay would run here and raise probeCalls above 0.
    QCoreApplication::processEvents();
    QCOMPARE(h.probeCalls, 0);

    QTRY_VERIFY(firstProbeAt >= 0);
    // The 10 ms below the period allow for a timer that fires slightly early.
    QVERIFY(firstProbeAt >= 40);
}

void TestVpnHealthMonitor::timerRunsChecksUntilUnhealthy()
{
    Harness h;
    auto monitor = h.make(20ms);
    monitor->start();

    // With the default outcome and limit, three ticks of 20 ms fail in a row, so the handler runs
    // after about 60 ms.
    QTRY_COMPARE(h.unhealthyRuns, 1);
    QCOMPARE(h.reported, (QList<int>{1, 2, 3}));
    QVERIFY(!monitor->isRunning());
    QCOMPARE(monitor->failures(), 0);

    // Stopped: no more ticks until someone starts it again.
    QTest::qWait(100);
    QCOMPARE(h.probeCalls, 3);

    // The restarted monitor must count from 1 again; a leftover count would show in the second
    // half of reported.
    monitor->start();
    QTRY_COMPARE(h.unhealthyRuns, 2);
    QCOMPARE(h.reported, (QList<int>{1, 2, 3, 1, 2, 3}));
}

void TestVpnHealthMonitor::stopDuringProbeDropsResult_data()
{
    QTest::addColumn<bool>("fromInside");
    QTest::addColumn<bool>("restart");

    QTest::newRow("stop") << false << false;
    QTest::newRow("stop and start") << false << true;
    QTest::newRow("stop from inside the probe") << true << false;
    QTest::newRow("stop and start from inside the probe") << true << true;
}

void TestVpnHealthMonitor::stopDuringProbeDropsResult()
{
    QFETCH(bool, fromInside);
    QFETCH(bool, restart);

    // With a threshold of one, a counted failure would run the handler.
    Harness h;
    h.script = {Outcome::Held};
    auto monitor = h.make(handDriven, 1);
    // With restart set, the monitor is running again by the time the old probe ends, so the
    // running state alone cannot tell that the late result belongs to the earlier run.
    auto restartIt = [&] {
        monitor->stop();
        if (restart)
            monitor->start();
    };
    if (fromInside)
        h.duringProbe = restartIt;
    monitor->start();

    // The check runs straight up to the held wait inside this call, so the probe is already
    // counted and the gate can be opened without an event loop turn.
    auto task = monitor->check();
    QCOMPARE(h.probeCalls, 1);
    QVERIFY(monitor->isChecking());
    if (!fromInside)
        restartIt();
    h.gate.open();
    QCoro::waitFor(task);

    QVERIFY(h.reported.isEmpty());
    QCOMPARE(h.unhealthyRuns, 0);
    QCOMPARE(monitor->failures(), 0);
    QVERIFY(!monitor->isChecking());
    QCOMPARE(monitor->isRunning(), restart);

    // The restarted monitor counts its own checks as usual.
    if (restart) {
        // The hook would otherwise restart the monitor during this probe too, and its result would
        // be dropped. The script is empty by now, so the fallback fails and meets the limit of
        // one.
        h.duringProbe = nullptr;
        QCoro::waitFor(monitor->check());
        QCOMPARE(h.reported, QList<int>{1});
        QCOMPARE(h.unhealthyRuns, 1);
    }
}

void TestVpnHealthMonitor::tickWhileCheckingDoesNothing()
{
    Harness h;
    h.script = {Outcome::Held};
    h.fallback = Outcome::Healthy;
    // Releasing the probe gives exactly one failure, which shows that the skipped ticks added
    // none.
    h.heldResult = false;
    auto monitor = h.make(20ms);
    monitor->start();

    QTRY_COMPARE(h.probeCalls, 1);
    QVERIFY(monitor->isChecking());
    QTest::qWait(100); // several ticks
    QCOMPARE(h.probeCalls, 1);

    // A check asked for by hand returns at once as well.
    auto extra = monitor->check();
    // The task is complete without the event loop having run, so the second check did not queue
    // behind the first.
    QVERIFY(extra.isReady());
    QCOMPARE(h.probeCalls, 1);

    h.gate.open();
    QTRY_VERIFY(!monitor->isChecking());
    QCOMPARE(h.reported, QList<int>{1});
    // Later ticks probe again, and their healthy result takes the counter from 1 back to 0.
    QTRY_VERIFY(h.probeCalls >= 2);
    QCOMPARE(monitor->failures(), 0);
}

// probeCalls includes the first, ordinary check. A value of 1 means the guarded check never
// probed; 2 means it probed and its result was discarded.
void TestVpnHealthMonitor::conditionGuardsTheCheck_data()
{
    QTest::addColumn<bool>("afterProbe");
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<int>("probeCalls");

    QTest::newRow("false before the probe") << false << Condition::Deny << 1;
    QTest::newRow("throws before the probe") << false << Condition::Throw << 1;
    QTest::newRow("false after the probe") << true << Condition::Deny << 2;
    QTest::newRow("throws after the probe") << true << Condition::Throw << 2;
}

void TestVpnHealthMonitor::conditionGuardsTheCheck()
{
    QFETCH(bool, afterProbe);
    QFETCH(Condition, condition);

    Harness h;
    auto monitor = h.make(handDriven);
    monitor->start();
    // One real failure sets the counter to 1, so the guarded check can be seen neither to add to
    // it nor to reset it.
    QCoro::waitFor(monitor->check());
    QCOMPARE(monitor->failures(), 1);

    if (condition == Condition::Throw)
        QTest::ignoreMessage(QtWarningMsg, "Health check condition failed: condition broke");
    // Flipping the condition from within the probe lets the query before it pass and the one after
    // it refuse.
    if (afterProbe)
        h.duringProbe = [&] { h.condition = condition; };
    else
        h.condition = condition;
    QCoro::waitFor(monitor->check());

    QTEST(h.probeCalls, "probeCalls");
    // A counted failure would give 2 here, a reset 0.
    QCOMPARE(monitor->failures(), 1);
    QCOMPARE(h.reported, QList<int>{1});
    QVERIFY(!monitor->isChecking());
    QVERIFY(monitor->isRunning());
}

void TestVpnHealthMonitor::checkWhileStoppedDoesNothing()
{
    Harness h;
    auto monitor = h.make(handDriven);

    QCoro::waitFor(monitor->check());
    monitor->start();
    monitor->stop();
    // Stopping twice must be harmless. The check before start() and the one after stop() cover
    // both ways of being stopped.
    monitor->stop();
    QCoro::waitFor(monitor->check());

    QCOMPARE(h.probeCalls, 0);
    QVERIFY(!monitor->isRunning());
}

// The first row leaves the limit at 3, so one failure keeps the monitor running with a count of 1.
// The handler rows use a limit of 1, so the first round already runs the handler, resets the count
// to 0 and stops the monitor.
void TestVpnHealthMonitor::callbackErrorsAreSwallowed_data()
{
    QTest::addColumn<bool>("failureThrows");
    QTest::addColumn<Outcome>("unhealthyAction");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("running");

    QTest::newRow("onFailure throws")
        << true << Outcome::Healthy << QStringLiteral("log broke") << 3 << 1 << true;
    QTest::newRow("onUnhealthy throws at once")
        << false << Outcome::ThrowsAtOnce << QStringLiteral("reconnect broke at once") << 1 << 0 << false;
    QTest::newRow("onUnhealthy throws later")
        << false << Outcome::ThrowsLater << QStringLiteral("reconnect broke") << 1 << 0 << false;
}

void TestVpnHealthMonitor::callbackErrorsAreSwallowed()
{
    QFETCH(bool, failureThrows);
    QFETCH(Outcome, unhealthyAction);
    QFETCH(int, maxFailures);
    QFETCH(QString, logLine);

    // One diagnostic line per swallowed error, for each of the two rounds.
    const QByteArray expected = "Health check handler failed: " + logLine.toUtf8();
    // An expected message that never arrives fails the test, so two calls demand the line in both
    // rounds.
    QTest::ignoreMessage(QtWarningMsg, expected.constData());
    QTest::ignoreMessage(QtWarningMsg, expected.constData());

    Harness h;
    h.unhealthyAction = unhealthyAction;
    if (failureThrows)
        h.duringFailure = [] { throw AppError::state(QStringLiteral("log broke")); };
    auto monitor = h.make(handDriven, maxFailures);
    monitor->start();

    QCoro::waitFor(monitor->check());

    QCOMPARE(h.reported, QList<int>{1});
    QVERIFY(!monitor->isChecking());
    QTEST(monitor->failures(), "failures");
    QTEST(monitor->isRunning(), "running");

    // Nothing is left stuck: the next round checks again.
    monitor->start();
    QCoro::waitFor(monitor->check());
    QCOMPARE(h.probeCalls, 2);
}

void TestVpnHealthMonitor::destroyedDuringCheck_data()
{
    QTest::addColumn<bool>("duringHandler");

    QTest::newRow("during the probe") << false;
    QTest::newRow("during onUnhealthy") << true;
}

void TestVpnHealthMonitor::destroyedDuringCheck()
{
    QFETCH(bool, duringHandler);

    // The gate and the two strings are declared before the monitor because the callbacks hold
    // references to them and use them after it is gone.
    Gate gate;
    QString probeSaw;
    QString handlerSaw;
    // Coroutine lambdas keep their captures in the lambda object, not in the
    // coroutine frame: they must survive the monitor that held them.
    auto token = std::make_shared<QString>(QStringLiteral("alive"));
    auto monitor = std::make_unique<VpnHealthMonitor>(
        [] { return true; },
        [&gate, &probeSaw, duringHandler, token]() -> QCoro::Task<bool> {
            if (!duringHandler)
                co_await Async::waitForSignal(&gate, &Gate::opened, 5s);
            // Reading the capture after the wait is the point of the test: the coroutine reaches
            // it through the lambda object.
            probeSaw = *token;
            co_return false;
        },
        [&gate, &handlerSaw, token]() -> QCoro::Task<> {
            co_await Async::waitForSignal(&gate, &Gate::opened, 5s);
            handlerSaw = *token;
        },
        [](int) {}, handDriven, 1);
    // From here only the callbacks' copies keep the string alive, so it lasts no longer than they
    // do.
    token.reset();
    monitor->start();

    auto task = monitor->check();
    // The check is suspended in the probe, or, when the probe fails without waiting, in the
    // handler that the limit of one starts.
    QVERIFY(!task.isReady());
    // The monitor goes while its check is suspended; opening the gate afterwards must still let
    // the task finish.
    monitor.reset();
    gate.open();
    QCoro::waitFor(task);

    QCOMPARE(probeSaw, QStringLiteral("alive"));
    // When the monitor dies during the probe, the false result must not start the handler, so
    // handlerSaw stays empty.
    QCOMPARE(handlerSaw, duringHandler ? QStringLiteral("alive") : QString());
}

QTEST_GUILESS_MAIN(TestVpnHealthMonitor)
#include "tst_vpnhealthmonitor.moc"
