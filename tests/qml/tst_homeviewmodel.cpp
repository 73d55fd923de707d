/*
 * Checks the decisions behind the home page without a window or QML: the status word, whether the
 * button may be pressed, what Enter does, and when region selector, tips and rings show or run.
 * The tests feed stages and configurations into a TestEnvironment's state, and flags into a
 * FakeConnection, then read the answers from a HomeViewModel or from free functions. Signal spies
 * check that changes are announced, and the connection's counters tell which action was asked for.
 */
#include "fakeconnection.h"
#include "testsupport.h"
#include "ui/homeviewmodel.h"
#include "ui/ringanimation.h"
#include "ui/statustext.h"
#include "ui/tipsheight.h"

#include <QSignalSpy>
#include <QTest>

class TestHomeViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Five stages have a telling word of their own kind: working, connecting, disconnecting, and
    // failed for both NoConnection and Denied. The other six all read "is awaiting".
    void statusWord_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<QString>("word");
        QTest::newRow("connected") << TunnelStage::Connected << "is working";
        QTest::newRow("connecting") << TunnelStage::Connecting << "is connecting";
        QTest::newRow("disconnecting") << TunnelStage::Disconnecting << "is disconnecting";
        QTest::newRow("disconnected") << TunnelStage::Disconnected << "is awaiting";
        QTest::newRow("waitingConnection") << TunnelStage::WaitingConnection << "is awaiting";
        QTest::newRow("authenticating") << TunnelStage::Authenticating << "is awaiting";
        QTest::newRow("reconnect") << TunnelStage::Reconnect << "is awaiting";
        QTest::newRow("noConnection") << TunnelStage::NoConnection << "has failed";
        QTest::newRow("preparing") << TunnelStage::Preparing << "is awaiting";
        QTest::newRow("denied") << TunnelStage::Denied << "has failed";
        QTest::newRow("exiting") << TunnelStage::Exiting << "is awaiting";
    }
    // Checks the word twice: straight from the function, and through the view model after a change
    // of stage.
    void statusWord()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(QString, word);
        QCOMPARE(getStatusText(stage), word);

        TestEnvironment env;
        HomeViewModel home(env.state.get());
        // Starts from a stage other than the row's, so that setting the row's stage is a real
        // change. The Connected row starts from Exiting, the others from Connected.
        env.state->setVpnState(stage == TunnelStage::Connected ? TunnelStage::Exiting : TunnelStage::Connected);
        // Created after the first change, so it counts only the second one, which must be
        // announced exactly once.
        QSignalSpy changed(&home, &HomeViewModel::stateChanged);
        env.state->setVpnState(stage);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(home.statusText(), word);
    }

    // Only four stages allow a press: Connected, Disconnected, WaitingConnection and NoConnection.
    // Auto-reconnecting blocks the button in any of the rows that set it, but isConnected follows
    // the stage alone, so it stays true in the "auto-reconnect, connected" row.
    void buttonInputs_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<bool>("autoReconnecting");
        QTest::addColumn<bool>("canToggle");
        QTest::addColumn<bool>("isConnected");
        QTest::newRow("connected") << TunnelStage::Connected << false << true << true;
        QTest::newRow("disconnected") << TunnelStage::Disconnected << false << true << false;
        QTest::newRow("waitingConnection") << TunnelStage::WaitingConnection << false << true << false;
        QTest::newRow("noConnection") << TunnelStage::NoConnection << false << true << false;
        QTest::newRow("connecting") << TunnelStage::Connecting << false << false << false;
        QTest::newRow("disconnecting") << TunnelStage::Disconnecting << false << false << false;
        QTest::newRow("authenticating") << TunnelStage::Authenticating << false << false << false;
        QTest::newRow("reconnect") << TunnelStage::Reconnect << false << false << false;
        QTest::newRow("preparing") << TunnelStage::Preparing << false << false << false;
        QTest::newRow("denied") << TunnelStage::Denied << false << false << false;
        QTest::newRow("exiting") << TunnelStage::Exiting << false << false << false;
        QTest::newRow("auto-reconnect, connected") << TunnelStage::Connected << true << false << true;
        QTest::newRow("auto-reconnect, disconnected") << TunnelStage::Disconnected << true << false << false;
    }
    void buttonInputs()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(bool, autoReconnecting);
        QFETCH(bool, canToggle);
        QFETCH(bool, isConnected);

        TestEnvironment env;
        FakeConnection connection;
        HomeViewModel home(env.state.get(), &connection);
        // Stage and flag change after the view model exists, so its answers have to follow them
        // and cannot be fixed at construction.
        env.state->setVpnState(stage);
        connection.setAutoReconnecting(autoReconnecting);
        QCOMPARE(home.canToggle(), canToggle);
        QCOMPARE(home.isConnected(), isConnected);
    }

    // A key counts as handled exactly in the rows where it leads to one connect or one disconnect.
    // The rows that refuse it differ in the reason: a busy or reconnecting connection, a stage in
    // transition, the keypad, a held key or another key.
    void enterKey_data()
    {
        QTest::addColumn<TunnelStage>("stage");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("autoReconnecting");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("disconnects");
        // The table holds keys and modifiers as plain int, the form in which handleKey() is
        // called.
        const int none = Qt::NoModifier;
        const int ret = Qt::Key_Return;
        QTest::newRow("connected: disconnect") << TunnelStage::Connected << false << false << ret << none << false << true << 0 << 1;
        QTest::newRow("waiting: connect") << TunnelStage::WaitingConnection << false << false << ret << none << false << true << 1 << 0;
        QTest::newRow("failed: connect") << TunnelStage::NoConnection << false << false << ret << none << false << true << 1 << 0;
        QTest::newRow("busy") << TunnelStage::Connected << true << false << ret << none << false << false << 0 << 0;
        QTest::newRow("auto-reconnecting") << TunnelStage::Disconnected << false << true << ret << none << false << false << 0 << 0;
        QTest::newRow("connecting") << TunnelStage::Connecting << false << false << ret << none << false << false << 0 << 0;
        QTest::newRow("keypad Enter") << TunnelStage::Disconnected << false << false << int(Qt::Key_Enter)
                                      << int(Qt::KeypadModifier) << false << false << 0 << 0;
        // The key code is the accepted one here, so the keypad modifier alone must be enough to
        // refuse it.
        QTest::newRow("Return on the keypad") << TunnelStage::Disconnected << false << false << ret
                                              << int(Qt::KeypadModifier) << false << false << 0 << 0;
        // Holding Return down sends repeats, and these must not act again after the first press.
        QTest::newRow("repeat") << TunnelStage::Disconnected << false << false << ret << none << true << false << 0 << 0;
        QTest::newRow("other key") << TunnelStage::Disconnected << false << false << int(Qt::Key_Space) << none << false
                                   << false << 0 << 0;
    }
    void enterKey()
    {
        QFETCH(TunnelStage, stage);
        QFETCH(bool, busy);
        QFETCH(bool, autoReconnecting);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, handled);
        QFETCH(int, connects);
        QFETCH(int, disconnects);

        TestEnvironment env;
        FakeConnection connection;
        HomeViewModel home(env.state.get(), &connection);
        env.state->setVpnState(stage);
        connection.setBusy(busy);
        connection.setAutoReconnecting(autoReconnecting);
        // The return value and the counters are checked together: a refused key must be reported
        // as not handled and leave the connection alone as well.
        QCOMPARE(home.handleKey(key, modifiers, autoRepeat), handled);
        QCOMPARE(connection.connects, connects);
        QCOMPARE(connection.disconnects, disconnects);
    }

    // The argument picks the action, true for connect and false for disconnect. No stage is set
    // here, so the mapping is seen on its own.
    void toggleMapsToActions()
    {
        TestEnvironment env;
        FakeConnection connection;
        HomeViewModel home(env.state.get(), &connection);
        home.toggle(true);
        QCOMPARE(connection.connects, 1);
        home.toggle(false);
        QCOMPARE(connection.disconnects, 1);
    }

    // Without a connection the view model must still answer: it is not initializing, reports "0 B"
    // of traffic and leaves Enter unhandled even though Disconnected would allow a connect.
    void withoutConnection()
    {
        TestEnvironment env;
        env.state->setVpnState(TunnelStage::Disconnected);
        HomeViewModel home(env.state.get());
        QVERIFY(!home.isInitializing());
        QVERIFY(!home.handleEnterKey());
        QCOMPARE(home.trafficText(), QStringLiteral("0 B"));

        FakeConnection connection;
        // The fake gets its values before it is attached, so the signal counted below has to come
        // from setConnection() and not from a change in the connection.
        connection.setInitializing(true);
        connection.setTraffic(QStringLiteral("1.5 KB"));
        QSignalSpy initializing(&home, &HomeViewModel::isInitializingChanged);
        home.setConnection(&connection);
        // At least once, since a repeated announcement does no harm to the bindings.
        QVERIFY(initializing.count() >= 1);
        QVERIFY(home.isInitializing());
        QCOMPARE(home.trafficText(), QStringLiteral("1.5 KB"));
    }

    // What counts is that regions is an object, not that it has entries: the empty map still shows
    // the selector, while an array, null or a missing key does not.
    void regionSelector_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("shown");
        QTest::newRow("map") << QByteArray(R"({"regions":{"de":"Germany"}})") << true;
        QTest::newRow("empty map") << QByteArray(R"({"regions":{}})") << true;
        QTest::newRow("list") << QByteArray(R"({"regions":["de"]})") << false;
        QTest::newRow("null") << QByteArray(R"({"regions":null})") << false;
        QTest::newRow("absent") << QByteArray(R"({"tips":[]})") << false;
    }
    void regionSelector()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, shown);
        TestEnvironment env;
        HomeViewModel home(env.state.get());
        QSignalSpy changed(&home, &HomeViewModel::configChanged);
        env.state->setConfig(configFromJson(json.constData()));
        // One setConfig() gives one signal, also in the rows where the selector stays hidden.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(home.showRegionSelector(), shown);
    }

    // Two bounds compete and the smaller one wins. 192 is 24 % of 800; the same share of 400 would
    // be 96, so the 68 expected there comes from the other bound. In a short window the result is
    // 0 and not a negative height.
    void tipsMaxHeight_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("expected");
        QTest::newRow("tall desktop: share wins") << 800.0 << 192.0;
        QTest::newRow("medium: limit wins") << 400.0 << 68.0;
        QTest::newRow("short window") << 250.0 << 0.0;
        QTest::newRow("zero") << 0.0 << 0.0;
    }
    void tipsMaxHeight()
    {
        QFETCH(double, height);
        QFETCH(double, expected);
        // QCOMPARE allows doubles a tiny relative error, which leaves no room at 0.0, so the last
        // two rows need an exact zero.
        QCOMPARE(calculateTipsMaxHeight(height), expected);
    }

    // Each row after "ready" flips a single flag, so a failure points to the flag at fault.
    // canToggle and isConnected decide whether the rings are seen at all; the other three only
    // stop them and leave them visible.
    void ringsRun_data()
    {
        QTest::addColumn<bool>("canToggle");
        QTest::addColumn<bool>("isConnected");
        QTest::addColumn<bool>("appActive");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<bool>("reducedMotion");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("visible");
        QTest::newRow("ready") << true << false << true << false << false << true << true;
        QTest::newRow("connected") << true << true << true << false << false << false << false;
        QTest::newRow("disabled") << false << false << true << false << false << false << false;
        QTest::newRow("background") << true << false << false << false << false << false << true;
        QTest::newRow("covered") << true << false << true << true << false << false << true;
        QTest::newRow("reduced motion") << true << false << true << false << true << false << true;
    }
    void ringsRun()
    {
        QFETCH(bool, canToggle);
        QFETCH(bool, isConnected);
        QFETCH(bool, appActive);
        QFETCH(bool, covered);
        QFETCH(bool, reducedMotion);
        QFETCH(bool, runs);
        QFETCH(bool, visible);
        // The braces fill the fields by position and all five are bool, so a changed order would
        // compile and mix the flags up without a warning.
        QCOMPARE(shouldAnimateRings({canToggle, isConnected, appActive, covered, reducedMotion}), runs);
        QCOMPARE(ringsVisible(canToggle, isConnected), visible);
    }
};

// Needs only a QCoreApplication, as nothing here opens a window, so the tests also run where no
// display is available.
QTEST_GUILESS_MAIN(TestHomeViewModel)
#include "tst_homeviewmodel.moc"
