/*
 * Runs the controller's region change end to end, against a local HTTP service and a simulated
 * tunnel, in four starting situations: connected, idle, busy or already on that region, and with
 * the reload failing. Each test builds its own ControllerFixture, brings it to the starting
 * situation, and only then attaches a Trace, so the lines hold just what the choice causes. The
 * trace shows the order of stages and configuration requests, while the fixture's preferences and
 * tunnel counters show what was stored and how often the tunnel was started or stopped.
 */
#include "controllerfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

// Choosing a region against the real local service and the simulated tunnel:
// what is sent, in which order, and what is left behind.

namespace {

// One line per stage change and per configuration request, in order.
struct Trace {
    // Both lambdas capture this, so a Trace must stay where it was built. Declare it after the
    // fixture, so that it is destroyed first.
    explicit Trace(ControllerFixture &f)
    {
        // The context object as receiver ties the connection to the Trace's lifetime: once it is
        // destroyed, a later stage change no longer reaches lines.
        QObject::connect(f.state.get(), &AppState::vpnStateChanged, &context,
                         [this](TunnelStage stage) { lines.append(QStringLiteral("stage ") + Tunnel::stageName(stage)); });
        QObject::connect(&f.service, &DemoService::requestReceived, &context, [this](const RecordedRequest &request) {
            if (request.path != QLatin1String("/api/config"))
                return;
            const QString region = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("region")).toString();
            lines.append(QStringLiteral("config ") + region);
        });
    }

    QObject context;
    QStringList lines;
};

// The controller can still be busy when the stage reads Connected, and a region choice made then
// is ignored, hence the second wait. A failed QTRY macro returns from this helper only, and the
// calling test goes on.
void connectAndWait(ControllerFixture &f)
{
    f.controller->startConnect();
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    QTRY_VERIFY(!f.controller->isBusy());
}

} // namespace

class TestRegionChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Connected: disconnect, store, exiting, reload for the new region,
    // waiting, then connect to the new region's server.
    void whileConnected()
    {
        ControllerFixture f;
        f.initialize();
        connectAndWait(f);
        QCOMPARE(f.tunnel->lastServerAddress(), QStringLiteral("203.0.113.10:51820")); // auto: nl
        // Baseline taken after the first connect, so the check below counts only the start that
        // the region change makes.
        const int starts = f.tunnel->startCount();

        Trace trace(f);
        runToEnd(f.controller->onRegionSelected(QStringLiteral("de")));
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!f.controller->isBusy());

        const QStringList expected = {
            QStringLiteral("stage disconnecting"), QStringLiteral("stage disconnected"),
            QStringLiteral("stage exiting"),       QStringLiteral("config de"),
            QStringLiteral("stage waitingConnection"),
        };
        // Only the first five lines are fixed. The stages of the connect that follows are left
        // open, apart from the last one.
        QVERIFY2(trace.lines.mid(0, expected.size()) == expected, qPrintable(trace.lines.join(QStringLiteral(" | "))));
        QCOMPARE(trace.lines.last(), QStringLiteral("stage connected"));
        // Equal counts mean that no request went out for another region, however many there were
        // for de.
        QCOMPARE(trace.lines.count(QStringLiteral("config de")), trace.lines.filter(QStringLiteral("config ")).size());
        QCOMPARE(f.env.prefs->region(), QStringLiteral("de"));
        QCOMPARE(f.tunnel->startCount(), starts + 1);
        QCOMPARE(f.tunnel->lastServerAddress(), QStringLiteral("203.0.113.20:51820"));
    }

    // Not connected: the same without the disconnect and the connect.
    void whileNotConnected()
    {
        ControllerFixture f;
        f.initialize();
        QCOMPARE(f.stage(), TunnelStage::WaitingConnection);
        Trace trace(f);
        runToEnd(f.controller->onRegionSelected(QStringLiteral("fi")));
        QCOMPARE(trace.lines, (QStringList{QStringLiteral("stage exiting"), QStringLiteral("config fi"),
                                           QStringLiteral("stage waitingConnection")}));
        QCOMPARE(f.env.prefs->region(), QStringLiteral("fi"));
        QCOMPARE(f.state->config().endpoint().value_or(QString()), QStringLiteral("203.0.113.30:51820"));
        // Gives an unwanted connect time to show up; without the pause the two zero counts could
        // pass too early.
        QTest::qWait(50);
        QCOMPARE(f.tunnel->startCount(), 0);
        QCOMPARE(f.tunnel->stopCount(), 0);
    }

    // A choice while a connect runs, or of the stored region, sends nothing.
    void ignoredChoices()
    {
        ControllerFixture f;
        f.initialize();
        Trace trace(f);

        runToEnd(f.controller->onRegionSelected(QStringLiteral("auto"))); // nothing stored: auto
        QVERIFY(trace.lines.isEmpty());

        f.controller->startConnect();
        QVERIFY(f.controller->isBusy());
        // Drops the stage lines that startConnect itself produced before returning.
        trace.lines.clear();
        runToEnd(f.controller->onRegionSelected(QStringLiteral("de")));
        QCOMPARE(f.env.prefs->region(), QStringLiteral("auto"));
        // The running connect may still add stage lines, so the trace need not be empty. It must
        // only lack a configuration request and the exiting stage.
        QVERIFY2(trace.lines.filter(QStringLiteral("config")).isEmpty() && !trace.lines.contains(QStringLiteral("stage exiting")),
                 qPrintable(trace.lines.join(QStringLiteral(" | "))));
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!f.controller->isBusy());

        // Stores nl directly, past the controller, so that the choice below equals the stored
        // region while the tunnel is up.
        QVERIFY(runToEnd(f.env.prefs->setRegion(QStringLiteral("nl"))).value.value_or(false));
        trace.lines.clear();
        const int stops = f.tunnel->stopCount();
        runToEnd(f.controller->onRegionSelected(QStringLiteral("nl")));
        QTest::qWait(50);
        QVERIFY2(trace.lines.isEmpty(), qPrintable(trace.lines.join(QStringLiteral(" | "))));
        QCOMPARE(f.tunnel->stopCount(), stops);
        QCOMPARE(f.stage(), TunnelStage::Connected);
    }

    // A failed reload: the new region stays stored, the stage is
    // noConnection with the error in the tips, and the reconnect is retried
    // until the region's configuration loads.
    void failedReload()
    {
        ControllerFixture f;
        f.initialize();
        connectAndWait(f);
        const int starts = f.tunnel->startCount();
        // The 500 answer stays in force for retries too, until the behaviour is replaced below.
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(500, R"({"detail":"Region is full"})"));

        Trace trace(f);
        runToEnd(f.controller->onRegionSelected(QStringLiteral("us")));
        QCOMPARE(f.stage(), TunnelStage::NoConnection);
        QCOMPARE(f.env.prefs->region(), QStringLiteral("us"));
        const QStringList head = {QStringLiteral("stage disconnecting"), QStringLiteral("stage disconnected"),
                                  QStringLiteral("stage exiting"), QStringLiteral("config us")};
        QVERIFY2(trace.lines.mid(0, head.size()) == head, qPrintable(trace.lines.join(QStringLiteral(" | "))));
        QCOMPARE(trace.lines.last(), QStringLiteral("stage noConnection"));
        QCOMPARE(f.state->tipsOverride().size(), 1);
        QVERIFY2(f.state->tipsOverride().constFirst().value(1).contains(QStringLiteral("Region is full")),
                 qPrintable(f.state->tipsOverride().constFirst().join(QStringLiteral(" / "))));

        QVERIFY(f.controller->isReconnectPending());
        // The old tunnel is down and no new one was started, since no configuration for us has
        // loaded.
        QCOMPARE(f.tunnel->startCount(), starts);

        // With the default answer back, the pending retry must connect by itself: the test makes
        // no further controller call, and the count rises by exactly one.
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour());
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        QCOMPARE(f.tunnel->startCount(), starts + 1);
        QCOMPARE(f.env.prefs->region(), QStringLiteral("us"));
    }
};

QTEST_MAIN(TestRegionChoice)
#include "tst_regionchoice.moc"
