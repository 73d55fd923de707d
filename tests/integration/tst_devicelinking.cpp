/*
 * Drives the add-device, code and e-mail dialog models through a ProfileFixture and checks what
 * they show together with what the service recorded. A DemoBehaviour set on one path delays, holds
 * or fails its answer, which makes states in between visible; it has to be set before the request
 * it should affect. confirm() and send() return before their network work is over, so polling
 * follows them, while an awaited doSend() is finished and its results are compared directly. The
 * _data functions fill the columns that the test of the same name fetches.
 */
#include "profilefixture.h"

#include <QTest>

// The three ways of binding devices, through their dialogs' view models,
// against the real local service.
class TestDeviceLinking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addDeviceShowsProgressThenCode();
    void addDeviceFailures_data();
    void addDeviceFailures();
    void addDeviceOkDuringWaitReloads();
    void codeLoginJoins();
    void codeLoginFailures_data();
    void codeLoginFailures();
    void emailLoginTwoSteps();
    void emailLoginFirstStepFailures_data();
    void emailLoginFirstStepFailures();
    void emailLoginSecondStepFailures_data();
    void emailLoginSecondStepFailures();
};

void TestDeviceLinking::addDeviceShowsProgressThenCode()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    f.load();
    AddDeviceDialogModel &dialog = *f.profile.addDeviceDialog();
    // The spy must exist before open(), which emits the signal before it returns.
    QSignalSpy opened(&dialog, &AccountDialogModel::opened);

    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::late(std::chrono::milliseconds(200)));
    dialog.open();
    QCOMPARE(opened.count(), 1);
    QVERIFY(dialog.isOpen());
    QCOMPARE(dialog.progress(), AddDeviceDialogModel::Loading);
    QTRY_COMPARE(dialog.progress(), AddDeviceDialogModel::ShowingCode);
    QCOMPARE(dialog.code().size(), 6);

    // The code joins another device; "OK" reloads and the list shows it.
    ProfileFixture other(service, QStringLiteral("win_OTHER"));
    QCOMPARE(awaitOk(other.profile.api()->joinDevice(dialog.code())).status, 200);
    QSignalSpy closed(&dialog, &AccountDialogModel::closeRequested);
    // Closing happens inside confirm(), so it is compared directly; the reload takes network time,
    // so the list is polled.
    dialog.confirm();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog.isOpen());
    QTRY_COMPARE(f.deviceIds(), (QStringList{QStringLiteral("win_TEST"), QStringLiteral("win_OTHER")}));

    // A new opening starts from the progress indicator again.
    service.clearBehaviours();
    // A held answer does not arrive by itself, so Loading cannot change while it is checked, and
    // the code of the last opening must be gone.
    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::hold());
    dialog.open();
    QCOMPARE(dialog.progress(), AddDeviceDialogModel::Loading);
    QCOMPARE(dialog.code(), QString());
    // Lets the held request go before the fixtures and then the service are destroyed.
    service.releaseHeld();
}

void TestDeviceLinking::addDeviceFailures_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("code");

    QTest::newRow("status 500") << "/api/add-device=500" << int(AddDeviceDialogModel::Failed) << "";
    QTest::newRow("no answer") << "/api/add-device=close" << int(AddDeviceDialogModel::Failed) << "";
    // The status alone decides: a 200 without a code still counts as ShowingCode, with an empty
    // code, and not as Failed.
    QTest::newRow("200 without code") << "/api/add-device=empty" << int(AddDeviceDialogModel::ShowingCode) << "";
}

void TestDeviceLinking::addDeviceFailures()
{
    QFETCH(QString, behaviour);
    QFETCH(int, progress);
    QFETCH(QString, code);

    DemoService service;
    QVERIFY(startTlsService(service));
    // An empty result means the text was accepted, so a mistyped row stops here and does not run
    // without its fault.
    QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    ProfileFixture f(service);
    AddDeviceDialogModel &dialog = *f.profile.addDeviceDialog();
    dialog.open();
    // Waits for any end state and not for the expected one, so a wrong one is reported at once by
    // the compare below.
    QTRY_VERIFY(dialog.progress() != AddDeviceDialogModel::Loading);
    QCOMPARE(int(dialog.progress()), progress);
    QCOMPARE(dialog.code(), code);
    QVERIFY(f.shown.isEmpty()); // the dialog says it, not a notice
    QVERIFY(dialog.isOpen());
}

void TestDeviceLinking::addDeviceOkDuringWaitReloads()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::late(std::chrono::milliseconds(300)));
    ProfileFixture f(service);
    AddDeviceDialogModel &dialog = *f.profile.addDeviceDialog();
    dialog.open();
    // Confirming while the code is still awaited closes the dialog at once and reloads all the
    // same.
    dialog.confirm();
    QVERIFY(!dialog.isOpen());
    // load() is not called in this test; the configuration comes from the reload that confirm()
    // started.
    QTRY_VERIFY(f.profile.hasConfig());

    // The late answer of the closed dialog changes nothing of a new opening.
    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::answer(500, "{}"));
    dialog.open();
    QTRY_COMPARE(dialog.progress(), AddDeviceDialogModel::Failed);
    // 400 ms outlasts the 300 ms delay of the first request, so its answer would have come by now
    // and turned Failed into ShowingCode if the new opening took it.
    QTest::qWait(400);
    QCOMPARE(dialog.progress(), AddDeviceDialogModel::Failed);

    // Closing any other way reloads nothing.
    const auto loads = service.requests(QStringLiteral("/api/config")).size();
    dialog.dismissed();
    // That nothing happens cannot be polled for, so a stray reload gets 100 ms to reach the
    // service.
    QTest::qWait(100);
    QCOMPARE(service.requests(QStringLiteral("/api/config")).size(), loads);
}

void TestDeviceLinking::codeLoginJoins()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture owner(service, QStringLiteral("win_OWNER"));
    const auto code = AccountApi::addedDeviceCode(awaitOk(owner.profile.api()->addDevice()));
    QVERIFY(code);

    ProfileFixture f(service);
    f.load();
    CodeLoginDialogModel &dialog = *f.profile.codeLoginDialog();
    dialog.open();
    QCOMPARE(dialog.code(), QString());
    // The spaces around the code must not be sent; the body compared at the end holds the bare
    // code.
    dialog.setCode(QStringLiteral("  ") + *code + QStringLiteral(" "));

    // The dialog closes and the notice shows before the list changes.
    service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::late(std::chrono::milliseconds(150)));
    QSignalSpy closed(&dialog, &AccountDialogModel::closeRequested);
    dialog.send();
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(f.shown, QStringList{QStringLiteral("Successfully joined subscription")});
    // The 150 ms delay keeps the old list in place here, which shows that closing and notice do
    // not wait for the reload.
    QCOMPARE(f.deviceIds(), QStringList{QStringLiteral("win_TEST")});
    QTRY_COMPARE(f.deviceIds(), (QStringList{QStringLiteral("win_OWNER"), QStringLiteral("win_TEST")}));

    // Compared as parsed JSON: key order and spacing do not matter, but an additional field would
    // fail.
    const Json body = Json::parse(service.requests(QStringLiteral("/api/join-device")).constLast().body.toStdString());
    QVERIFY(body == Json::parse(R"({"device_id":"win_TEST","code":")" + code->toStdString() + "\"}"));
}

void TestDeviceLinking::codeLoginFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("notices");
    // Whether a request must have reached the service, which tells input stopped in the dialog
    // from a refusal by the service.
    QTest::addColumn<bool>("sent");

    QTest::newRow("spaces only") << "   " << "" << QStringList{QStringLiteral("Please enter the code")} << false;
    QTest::newRow("unknown code") << "000000" << "" << QStringList{QStringLiteral("Failed to join subscription")} << true;
    QTest::newRow("server error") << "123" << "/api/join-device=500" << QStringList{QStringLiteral("Failed to join subscription")} << true;
    // A lost answer gives no notice in this dialog, unlike the e-mail dialog, which says that the
    // server is not available.
    QTest::newRow("no answer") << "123" << "/api/join-device=close" << QStringList{} << true;
}

void TestDeviceLinking::codeLoginFailures()
{
    QFETCH(QString, code);
    QFETCH(QString, behaviour);
    QFETCH(QStringList, notices);
    QFETCH(bool, sent);

    DemoService service;
    QVERIFY(startTlsService(service));
    QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    ProfileFixture f(service);
    CodeLoginDialogModel &dialog = *f.profile.codeLoginDialog();
    dialog.open();
    dialog.setCode(code);
    awaitDone(dialog.doSend());
    QCOMPARE(f.shown, notices);
    // A connection closed without an answer may be tried again by the network layer.
    QCOMPARE(!service.requests(QStringLiteral("/api/join-device")).isEmpty(), sent);
    QVERIFY(dialog.isOpen());
    QCOMPARE(dialog.code(), code); // kept as typed
}

// One send action serves both steps: doSend() asks for a code while codeSent() is false and
// verifies the typed one once it is true. Only an accepted address moves the dialog on.
void TestDeviceLinking::emailLoginTwoSteps()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    f.load();
    EmailLoginDialogModel &dialog = *f.profile.emailLoginDialog();
    QSignalSpy focus(&dialog, &EmailLoginDialogModel::codeFieldFocusRequested);
    dialog.open();
    QVERIFY(!dialog.codeSent());

    dialog.setEmail(QStringLiteral("Someone@Tovra.example"));
    awaitDone(dialog.doSend());
    QVERIFY(!dialog.codeSent()); // no subscription uses it: the service says so
    QCOMPARE(f.shown, QStringList{QStringLiteral("No subscription uses this e-mail")});

    dialog.setEmail(QStringLiteral(" demo@tovra.example "));
    awaitDone(dialog.doSend());
    QVERIFY(dialog.codeSent());
    QCOMPARE(focus.count(), 1);
    const RecordedRequest sent = service.requests(QStringLiteral("/api/send-code")).constLast();
    QCOMPARE(sent.queryValue(QStringLiteral("email")), QStringLiteral("demo@tovra.example"));
    QCOMPARE(sent.queryValue(QStringLiteral("locale")), QStringLiteral("ru_RU"));

    // A wrong code keeps the second step; Send never mails a new code.
    dialog.setCode(QStringLiteral("000000"));
    awaitDone(dialog.doSend());
    QVERIFY(dialog.codeSent() && dialog.isOpen());
    QCOMPARE(f.shown.last(), QStringLiteral("Invalid code"));
    // The refused and the accepted address make two; the wrong code added none.
    QCOMPARE(service.requests(QStringLiteral("/api/send-code")).size(), 2);

    // The address can still change; the text of the moment is the one verified.
    dialog.setEmail(QStringLiteral("DEMO@tovra.example"));
    dialog.setCode(QStringLiteral(" 123456 "));
    QSignalSpy closed(&dialog, &AccountDialogModel::closeRequested);
    awaitDone(dialog.doSend());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(f.shown.last(), QStringLiteral("Successfully joined subscription"));
    const RecordedRequest verified = service.requests(QStringLiteral("/api/verify-code")).constLast();
    // The capitals go out as typed, and the service still finds the account.
    QCOMPARE(verified.queryValue(QStringLiteral("email")), QStringLiteral("DEMO@tovra.example"));
    QCOMPARE(verified.queryValue(QStringLiteral("code")), QStringLiteral("123456"));
    QCOMPARE(verified.queryValue(QStringLiteral("device_id")), QStringLiteral("win_TEST"));
    // No polling needed: doSend() ends after the reload. Two devices were there before, and
    // win_TEST is the third.
    QCOMPARE(f.deviceIds().size(), 3);
    QCOMPARE(f.deviceIds().constLast(), QStringLiteral("win_TEST"));

    // Opening again starts at the address.
    dialog.open();
    QVERIFY(!dialog.codeSent());
    QCOMPARE(dialog.email(), QString());
    QCOMPARE(dialog.code(), QString());
}

void TestDeviceLinking::emailLoginFirstStepFailures_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("sent");

    // Blank input is dropped silently, without the notice that the code dialog gives.
    QTest::newRow("empty") << "  " << "" << QStringList{} << false;
    // empty-500 is a mark for the test and not a text for the parser: the test builds a 500 with
    // an empty object itself. With no detail in the answer, the notice falls back to "Invalid
    // code".
    QTest::newRow("refused without detail") << "demo@tovra.example" << "/api/send-code=empty-500" << QStringList{QStringLiteral("Invalid code")} << true;
    QTest::newRow("no answer") << "demo@tovra.example" << "/api/send-code=close" << QStringList{QStringLiteral("Server is not available")} << true;
}

void TestDeviceLinking::emailLoginFirstStepFailures()
{
    QFETCH(QString, email);
    QFETCH(QString, behaviour);
    QFETCH(QStringList, notices);
    QFETCH(bool, sent);

    DemoService service;
    QVERIFY(startTlsService(service));
    if (behaviour.endsWith(QLatin1String("empty-500")))
        service.setBehaviour(QStringLiteral("/api/send-code"), DemoBehaviour::answer(500, "{}"));
    else
        QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    ProfileFixture f(service);
    EmailLoginDialogModel &dialog = *f.profile.emailLoginDialog();
    QSignalSpy focus(&dialog, &EmailLoginDialogModel::codeFieldFocusRequested);
    dialog.open();
    dialog.setEmail(email);
    awaitDone(dialog.doSend());
    QVERIFY(!dialog.codeSent());
    QCOMPARE(focus.count(), 0);
    QCOMPARE(f.shown, notices);
    // A connection closed without an answer may be tried again by the network layer.
    QCOMPARE(!service.requests(QStringLiteral("/api/send-code")).isEmpty(), sent);
}

void TestDeviceLinking::emailLoginSecondStepFailures_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("sent");

    QTest::newRow("empty code") << " " << "" << QStringList{QStringLiteral("Invalid code")} << false;
    QTest::newRow("server error") << "123456" << "/api/verify-code=500" << QStringList{QStringLiteral("Invalid code")} << true;
    QTest::newRow("no answer") << "123456" << "/api/verify-code=close" << QStringList{QStringLiteral("Server is not available")} << true;
}

void TestDeviceLinking::emailLoginSecondStepFailures()
{
    QFETCH(QString, code);
    QFETCH(QString, behaviour);
    QFETCH(QStringList, notices);
    QFETCH(bool, sent);

    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    EmailLoginDialogModel &dialog = *f.profile.emailLoginDialog();
    dialog.open();
    dialog.setEmail(QStringLiteral("demo@tovra.example"));
    awaitDone(dialog.doSend());
    QVERIFY(dialog.codeSent());

    QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    dialog.setCode(code);
    awaitDone(dialog.doSend());
    // The whole list is compared, so it also shows that the successful first step gave no notice.
    QCOMPARE(f.shown, notices);
    // A connection closed without an answer may be tried again by the network layer.
    QCOMPARE(!service.requests(QStringLiteral("/api/verify-code")).isEmpty(), sent);
    // A failure keeps the step and the typed code, so another try needs no new mail.
    QVERIFY(dialog.isOpen() && dialog.codeSent());
    QCOMPARE(dialog.code(), code);
}

QTEST_MAIN(TestDeviceLinking)
#include "tst_devicelinking.moc"
