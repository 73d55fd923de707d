/*
 * Runs the controller's start-up against a demo service and checks which of the two prompts follow
 * it. The data rows alter the configuration the service will send; the test body installs it,
 * starts the controller and reads the outcome. A review request shows as a log line and as the
 * stored reviewAsked flag, the consent prompt as a signal. The service patch, the stored consent
 * and the signal spies have to be in place before initialize(), because the first load happens
 * inside it.
 */
#include "controllerfixture.h"

#include <QSignalSpy>

// The consent and review prompts that follow the first configuration load.
// The fixture's clock stands at 2026-01-05 12:00 UTC.

namespace {

// The desktop's store review request is one log line.
int reviewRequests(const LogCapture &log)
{
    return int(log.lines().filter(QStringLiteral("Store review requested")).size());
}

} // namespace

class TestPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void review_data()
    {
        QTest::addColumn<QByteArray>("patch"); // members merged into the configuration
        QTest::addColumn<bool>("asked");
        // The paid time left has to exceed 60 days, counted from the fixture's clock: 26 days to
        // 31 January, 28 in February and 6 in March make exactly 60 at 12:00:00, which is not
        // enough.
        QTest::newRow("exactly 60 days: no") << QByteArray(R"({"paid_until":"2026-03-06T12:00:00Z"})") << false;
        QTest::newRow("one second more: yes") << QByteArray(R"({"paid_until":"2026-03-06T12:00:01Z"})") << true;
        QTest::newRow("local time, a year ahead") << QByteArray(R"({"paid_until":"2027-01-05 12:00:00"})") << true;
        QTest::newRow("ask_review false") << QByteArray(R"({"paid_until":"2027-01-05T12:00:00Z","ask_review":false})") << false;
        // Just a real boolean false turns the request off. A string or a null leaves the decision
        // to the date.
        QTest::newRow("ask_review not a boolean") << QByteArray(R"({"paid_until":"2027-01-05T12:00:00Z","ask_review":"no"})") << true;
        QTest::newRow("ask_review null") << QByteArray(R"({"paid_until":"2027-01-05T12:00:00Z","ask_review":null})") << true;
        QTest::newRow("no paid_until") << QByteArray(R"({"paid_until":null})") << false;
        QTest::newRow("unreadable paid_until") << QByteArray(R"({"paid_until":"soon"})") << false;
    }
    void review()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, asked);
        ControllerFixture f;
        LogCapture log;
        DemoAccounts::Json members = DemoAccounts::Json::parse(patch.toStdString());
        members["smart_vpn_enabled"] = false;
        members["dns"] = "127.0.0.1";
        f.service.setConfigPatch(members);
        f.initialize();
        QVERIFY(!f.state->config().isEmpty());
        // The flag is read without waiting, so it has to be stored by the time start-up ends,
        // while the log line may come later.
        QCOMPARE(f.env.prefs->reviewAsked(), asked);
        // The request goes out after the current frame, once.
        QTRY_COMPARE(reviewRequests(log), asked ? 1 : 0);
        // A damaged date does not turn the load into a failure.
        QCOMPARE(f.stage(), TunnelStage::WaitingConnection);
        QVERIFY(f.state->tipsOverride().isEmpty());

        // Asked once per installation: never again.
        f.controller->askReview();
        // The wait runs the event loop, so a request queued by askReview() would be in the log
        // before the count is read again.
        QTest::qWait(20);
        QCOMPARE(reviewRequests(log), asked ? 1 : 0);
    }

    void consent_data()
    {
        QTest::addColumn<bool>("ninja");
        QTest::addColumn<bool>("consentGiven");
        QTest::addColumn<bool>("prompted");
        QTest::newRow("ninja, no consent yet") << true << false << true;
        QTest::newRow("ninja, consent given") << true << true << false;
        QTest::newRow("no ninja, no consent") << false << false << false;
        QTest::newRow("no ninja, consent given") << false << true << false;
    }
    void consent()
    {
        QFETCH(bool, ninja);
        QFETCH(bool, consentGiven);
        QFETCH(bool, prompted);
        ControllerFixture f;
        f.service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"ninja_mode", ninja ? "windows" : "macos"}});
        if (consentGiven)
            QVERIFY(runToEnd(f.env.prefs->setConsentGiven(true)).value.value_or(false));
        // The prompt may be signalled while initialize() is still running, and a spy sees nothing
        // sent before it was made.
        QSignalSpy requested(f.controller.get(), &ConnectionController::consentPromptRequested);
        f.initialize();
        QCOMPARE(f.state->ninjaMode(), ninja);
        QCOMPARE(requested.count(), prompted ? 1 : 0);
    }

    // A failed first load asks for neither prompt.
    void failedLoadAsksNothing()
    {
        ControllerFixture f;
        LogCapture log;
        // With a working service this configuration would bring up both prompts: ninja mode
        // without stored consent, and a paid period 365 days ahead. The zero counts below
        // therefore come from the failed load.
        f.service.setConfigPatch({{"dns", "127.0.0.1"}, {"ninja_mode", "windows"}, {"paid_until", "2027-01-05T12:00:00Z"}});
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(500, R"({"detail":"down"})"));
        QSignalSpy requested(f.controller.get(), &ConnectionController::consentPromptRequested);
        f.initialize();
        QCOMPARE(f.stage(), TunnelStage::NoConnection);
        QTest::qWait(20);
        QCOMPARE(requested.count(), 0);
        QCOMPARE(reviewRequests(log), 0);
        QVERIFY(!f.env.prefs->reviewAsked());
    }
};

QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
