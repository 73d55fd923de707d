/*
 * Drives the profile view model against a local TLS service and checks what the screen would show
 * and which requests were sent. Most tests start a DemoService, shape its answers, build a
 * ProfileFixture on it and then load or call an action; the texts in f.shown are the notices the
 * user would see. The service has to be started before the fixture is used, and is declared first
 * so that it outlives the fixture. The date tests need no service, but depend on the time zone set
 * in initTestCase().
 */
#include "profilefixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <ctime>

using namespace std::chrono_literals;

// The profile screen's rules against the real local service: the card, the
// devices section, dates by locale, pull to refresh, copying and removing.
class TestProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dates_data();
    void dates();
    void card_data();
    void card();
    void section_data();
    void section();
    void deviceRows();
    void refresh();
    void refreshFailureShowsMessage();
    void copyDeviceId();
    void removalDropsRowBeforeReload();
    void removalFailures_data();
    void removalFailures();
};

void TestProfile::initTestCase()
{
    // Far east of UTC: a date read in local time would be a day late.
    qputenv("TZ", "Pacific/Kiritimati");
    // Makes the C library read the changed TZ. The zone is 14 hours ahead of UTC, so 10:00 UTC on
    // 5 January is already 6 January there, and a local reading fails even the rows that are not
    // close to midnight.
    tzset();
}

void TestProfile::dates_data()
{
    // One value is read along two paths: listText is the line in the device list, cardText the
    // bare date on the card.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("listText");
    QTest::addColumn<QString>("cardText");

    // ICU's Russian form puts a narrow no-break space before "г.".
    QTest::newRow("ru") << "ru_RU" << "2026-01-05T10:00:00Z" << "Last active: 5 янв. 2026\u202Fг." << "5 янв. 2026";
    QTest::newRow("ru UTC 23:30") << "ru_RU" << "2026-01-05T23:30:00Z" << "Last active: 5 янв. 2026\u202Fг." << "5 янв. 2026";
    QTest::newRow("ru as the system writes it") << "ru_RU.UTF-8" << "2026-01-05T23:30:00.000Z" << "Last active: 5 янв. 2026\u202Fг."
                                               << "5 янв. 2026";
    // A locale written with a hyphen has to give the same Russian form as one with an underscore.
    QTest::newRow("ru with a dash") << "ru-RU" << "2026-03-15T00:00:00Z" << "Last active: 15 мар. 2026\u202Fг." << "15 мар. 2026";
    QTest::newRow("en UTC 23:30") << "en_US" << "2026-01-05T23:30:00Z" << "Last active: Jan 5, 2026" << "Jan 5, 2026";
    QTest::newRow("de keeps its form") << "de_DE" << "2026-01-05T23:30:00Z" << "Last active: 5. Jan. 2026" << "5. Jan. 2026";
    // 01:30 at +03:00 is 22:30 UTC on the day before, so the shown day is the 4th although the
    // text says the 5th.
    QTest::newRow("offset: the UTC day") << "en_US" << "2026-01-05T01:30:00+03:00" << "Last active: Jan 4, 2026" << "Jan 4, 2026";
    // With no zone given the written day is kept; reading it as local time and converting to UTC
    // could move it.
    QTest::newRow("no zone: as written") << "en_US" << "2026-01-05T23:30:00" << "Last active: Jan 5, 2026" << "Jan 5, 2026";
    QTest::newRow("date only") << "en_US" << "2026-01-05" << "Last active: Jan 5, 2026" << "Jan 5, 2026";
    // An unreadable value gives a dash in the list, where the label needs something after it, but
    // an empty text on the card.
    QTest::newRow("not a date") << "ru_RU" << "yesterday" << "Last active: —" << "";
    QTest::newRow("empty") << "ru_RU" << "" << "Last active: —" << "";
}

void TestProfile::dates()
{
    QFETCH(QString, locale);
    QFETCH(QString, value);
    QFETCH(QString, listText);
    QFETCH(QString, cardText);

    QCOMPARE(ProfileViewModel::lastSeenText(value, locale), listText);
    // A document with nothing but the date is enough for ServiceConfig here, which keeps the check
    // free of any other field.
    Json document = Json::object();
    document["paid_until"] = value.toStdString();
    QCOMPARE(ProfileViewModel::purchasedText(ServiceConfig(document), locale), cardText);
}

void TestProfile::card_data()
{
    QTest::addColumn<QString>("patch");
    QTest::addColumn<bool>("purchased");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("date");

    // The fixture's clock stands at 5 January 2026, noon UTC.
    QTest::newRow("paid") << R"({"paid_until":"2026-02-01T00:00:00Z"})" << true << "Active" << "1 февр. 2026";
    // One minute before the fixture's noon: the subscription ends at the exact time, not at the
    // end of the day. The date is still shown.
    QTest::newRow("over") << R"({"paid_until":"2026-01-05T11:59:00Z"})" << false << "Expired" << "5 янв. 2026";
    // Null means no end date, which counts as paid; there is just no date to show.
    QTest::newRow("none") << R"({"paid_until":null})" << true << "Active" << "";
    // Unlike null, a text that is no date counts as expired, so a garbled answer does not grant a
    // subscription.
    QTest::newRow("unreadable") << R"({"paid_until":"soon"})" << false << "Expired" << "";
}

void TestProfile::card()
{
    QFETCH(QString, patch);
    QFETCH(bool, purchased);
    QFETCH(QString, badge);
    QFETCH(QString, date);

    DemoService service;
    QVERIFY(startTlsService(service));
    service.setConfigPatch(Json::parse(patch.toStdString()));
    ProfileFixture f(service);
    QVERIFY(!f.profile.hasConfig());
    // The spy has to exist before the refresh starts, or an early signal would be missed.
    QSignalSpy changed(&f.profile, &ProfileViewModel::changed);
    f.profile.refreshSubscription();
    // refreshSubscription() returns before the answer is in, so the state is polled.
    QTRY_VERIFY(f.profile.hasConfig());
    QVERIFY(changed.count() > 0);
    QCOMPARE(f.profile.isPurchased(), purchased);
    QCOMPARE(f.profile.badgeText(), badge);
    QCOMPARE(f.profile.purchasedText(), date);
}

void TestProfile::section_data()
{
    QTest::addColumn<QString>("patch");
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("canAdd");
    QTest::addColumn<QString>("limitText");
    QTest::addColumn<bool>("byCode");
    QTest::addColumn<bool>("byEmail");

    // Only a member of a JSON object, without the outer braces, so that each row can add its own
    // device_limit before closing it.
    const QString threeDevices = R"("devices":[{"device_id":"a","last_seen":"2026-01-01T00:00:00Z"},
                                               {"device_id":"b","last_seen":"2026-01-02T00:00:00Z"},
                                               {"device_id":"win_TEST","last_seen":"2026-01-03T00:00:00Z"}])";
    const QString twoDevices = R"("devices":[{"device_id":"a","last_seen":"2026-01-01T00:00:00Z"},
                                             {"device_id":"win_TEST","last_seen":"2026-01-03T00:00:00Z"}])";
    // Without a limit 3 applies: three devices fill it and adding is off, while the next row with
    // two leaves room for one more.
    QTest::newRow("limit absent, three devices") << "{" + threeDevices + R"(,"device_limit":null})" << 3 << false
                                                 << "You can have 3 devices per subscription" << true << true;
    QTest::newRow("limit absent, two devices") << "{" + twoDevices + R"(,"device_limit":null})" << 2 << true
                                               << "You can have 3 devices per subscription" << true << true;
    QTest::newRow("limit 5, three devices") << "{" + threeDevices + R"(,"device_limit":5})" << 3 << true
                                            << "You can have 5 devices per subscription" << true << true;
    // More devices than the limit allows, 3 against 2: all three are still listed, only adding is
    // off.
    QTest::newRow("limit 2, three devices") << "{" + threeDevices + R"(,"device_limit":2})" << 3 << false
                                            << "You can have 2 devices per subscription" << true << true;
    // The defaults for null fields: no devices, login by code on, login by e-mail off.
    QTest::newRow("no devices list") << R"({"devices":null,"login_by_code":null,"login_by_email":null})" << 0 << true
                                     << "You can have 3 devices per subscription" << true << false;
    // E-mail login is shown only together with login by code, so true on its own is not enough.
    QTest::newRow("code off hides e-mail too") << R"({"login_by_code":false,"login_by_email":true})" << 1 << true
                                               << "You can have 3 devices per subscription" << false << false;
    // Only a JSON boolean switches e-mail login on; the text "true" leaves it hidden.
    QTest::newRow("e-mail as text") << R"({"login_by_email":"true"})" << 1 << true << "You can have 3 devices per subscription"
                                    << true << false;
    QTest::newRow("e-mail false") << R"({"login_by_email":false})" << 1 << true << "You can have 3 devices per subscription"
                                  << true << false;
}

void TestProfile::section()
{
    QFETCH(QString, patch);
    QFETCH(int, devices);
    QFETCH(bool, canAdd);
    QFETCH(QString, limitText);
    QFETCH(bool, byCode);
    QFETCH(bool, byEmail);

    DemoService service;
    QVERIFY(startTlsService(service));
    // The patch replaces just the fields it names. Rows that leave out the devices list therefore
    // still count one device.
    service.setConfigPatch(Json::parse(patch.toStdString()));
    ProfileFixture f(service);
    f.load();
    QCOMPARE(f.profile.devices().size(), devices);
    QCOMPARE(f.profile.canAddDevice(), canAdd);
    QCOMPARE(f.profile.limitText(), limitText);
    QCOMPARE(f.profile.showLoginByCode(), byCode);
    QCOMPARE(f.profile.showLoginByEmail(), byEmail);
}

void TestProfile::deviceRows()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    // The stand-in answers with the service's order; this device is not first.
    service.setConfigPatch(Json::parse(R"({"devices":[
        {"device_id":"linux_b","last_seen":"2026-01-05T23:30:00Z"},
        {"device_id":"win_TEST","last_seen":"2026-01-05T23:30:00Z"},
        {"device_id":"mac_c"}]})"));
    ProfileFixture f(service);
    f.load();
    // Rows keep the service's order, so this device is found at index 1 by its id and is not moved
    // to the top.
    const QVariantList rows = f.profile.devices();
    QCOMPARE(rows.size(), 3);
    const QVariantMap other = rows.at(0).toMap();
    const QVariantMap self = rows.at(1).toMap();
    QCOMPARE(other.value("deviceId").toString(), QStringLiteral("linux_b"));
    QCOMPARE(other.value("isThisDevice").toBool(), false);
    QCOMPARE(other.value("statusText").toString(), QStringLiteral("Last active: 5 янв. 2026\u202Fг."));
    QCOMPARE(self.value("isThisDevice").toBool(), true);
    // This device has a last_seen as well, but the fixed text takes its place.
    QCOMPARE(self.value("statusText").toString(), QStringLiteral("This device"));
    // The third entry has no last_seen at all, which reads the same as an unreadable one.
    QCOMPARE(rows.at(2).toMap().value("statusText").toString(), QStringLiteral("Last active: —"));
}

void TestProfile::refresh()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    f.load();
    QCOMPARE(f.deviceIds(), QStringList{QStringLiteral("win_TEST")});

    // Another device joins meanwhile; a pull brings it in.
    ProfileFixture other(service, QStringLiteral("win_OTHER"));
    // Adding on one device yields a code, and joining with it on the other completes the pair. The
    // first view model is not told, so its list is stale until the pull.
    const auto code = AccountApi::addedDeviceCode(awaitOk(f.profile.api()->addDevice()));
    QVERIFY(code);
    QCOMPARE(awaitOk(other.profile.api()->joinDevice(*code)).status, 200);

    QSignalSpy refreshing(&f.profile, &ProfileViewModel::isRefreshingChanged);
    f.profile.refresh();
    // The flag is already set when refresh() returns; that is what lets the second call below see
    // a running refresh.
    QVERIFY(f.profile.isRefreshing());
    f.profile.refresh(); // a second pull while the first runs starts nothing
    QTRY_VERIFY(!f.profile.isRefreshing());
    // One change to true and one to false. A second pull that really started would add to this
    // count.
    QCOMPARE(refreshing.count(), 2);
    // One request from load() and one from the first pull.
    QCOMPARE(service.requests(QStringLiteral("/api/config")).size(), 2);
    QCOMPARE(f.deviceIds(), (QStringList{QStringLiteral("win_TEST"), QStringLiteral("win_OTHER")}));
    QVERIFY(f.shown.isEmpty());
}

void TestProfile::refreshFailureShowsMessage()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    f.load();
    // A copy taken before the failure, to compare the whole configuration and not just the device
    // list.
    const ServiceConfig before = f.state().config();

    // A refusal shows the service's reason; the old configuration stays.
    service.setBehaviour(QStringLiteral("/api/config"),
                         DemoBehaviour::answer(403, R"({"detail":"ERR: Exception: Device blocked"})").once());
    // The refusal is set for one request only. Its detail reaches the user without the leading
    // "ERR: Exception: ".
    awaitDone(f.profile.doRefresh(true));
    QCOMPARE(f.shown, QStringList{QStringLiteral("Device blocked")});
    QVERIFY(f.state().config() == before);
    QVERIFY(!f.profile.isRefreshing());

    // No answer at all: the short transport message.
    service.stop();
    awaitDone(f.profile.doRefresh(true));
    QCOMPARE(f.shown.size(), 2);
    QCOMPARE(f.shown.last(), QStringLiteral("Server is not available"));

    // The card's own refresh says nothing.
    f.profile.refreshSubscription();
    // There is no signal for a message that does not come, so a fixed wait gives the failure time
    // to show up.
    QTest::qWait(200);
    QCOMPARE(f.shown.size(), 2);
}

void TestProfile::copyDeviceId()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    // Works without load(): the id is taken as given and not looked up in the device list.
    f.profile.copyDeviceId(QStringLiteral("linux_5e0c7a1f"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("linux_5e0c7a1f"));
    QCOMPARE(f.shown, QStringList{QStringLiteral("ID copied to clipboard")});
}

void TestProfile::removalDropsRowBeforeReload()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    ProfileFixture other(service, QStringLiteral("win_OTHER"));
    const auto code = AccountApi::addedDeviceCode(awaitOk(f.profile.api()->addDevice()));
    QCOMPARE(awaitOk(other.profile.api()->joinDevice(*code)).status, 200);
    // Loaded only after the join, so that both devices are in the list before one is removed.
    f.load();
    QCOMPARE(f.deviceIds(), (QStringList{QStringLiteral("win_TEST"), QStringLiteral("win_OTHER")}));

    // The reload after the removal does not answer for now.
    service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::hold());
    QStringList rowsWhenClosed;
    // Takes the list at the very moment of the signal. Looking at it after the call would not
    // prove that the row was gone by the time the dialog closes.
    connect(&f.profile, &ProfileViewModel::removalSucceeded, this, [&] { rowsWhenClosed = f.deviceIds(); });
    awaitDone(f.profile.doRemoveDevice(QStringLiteral("win_OTHER")));

    const RecordedRequest removal = service.requests(QStringLiteral("/api/remove-device")).constLast();
    // The request names two devices: device_id is the one asking, device_to_remove the one to go.
    const Json body = Json::parse(removal.body.toStdString());
    QCOMPARE(QString::fromStdString(body["device_id"].get<std::string>()), QStringLiteral("win_TEST"));
    QCOMPARE(QString::fromStdString(body["device_to_remove"].get<std::string>()), QStringLiteral("win_OTHER"));
    QCOMPARE(rowsWhenClosed, QStringList{QStringLiteral("win_TEST")});
    QCOMPARE(f.shown, QStringList{QStringLiteral("Device removed")});
    // Polled because the reload goes out on its own. Two requests: one from load(), one from the
    // reload.
    QTRY_COMPARE(service.requests(QStringLiteral("/api/config")).size(), 2); // the reload is on its way, unanswered

    // Its failure is not shown, and the local removal stays.
    service.releaseHeld();
    // Leaves time for a late notice or a list change, neither of which may happen.
    QTest::qWait(400);
    QCOMPARE(f.shown.size(), 1);
    QCOMPARE(f.deviceIds(), QStringList{QStringLiteral("win_TEST")});

    // Removing this device itself goes the same way, with the same id twice.
    service.clearBehaviours();
    // The held answer had to be cleared first, or the reload after this removal could not bring
    // the row back.
    awaitDone(f.profile.doRemoveDevice(QStringLiteral("win_TEST")));
    const Json self = Json::parse(service.requests(QStringLiteral("/api/remove-device")).constLast().body.toStdString());
    QVERIFY(self["device_id"] == self["device_to_remove"]);
    QCOMPARE(f.shown.last(), QStringLiteral("Device removed"));
    // Read at once and without polling: the row is gone locally before the reload's answer has
    // been handled.
    QCOMPARE(f.deviceIds(), QStringList{});
    // The reload brings the configuration the service now gives this device.
    QTRY_COMPARE(f.deviceIds(), QStringList{QStringLiteral("win_TEST")});
}

void TestProfile::removalFailures_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("notices");

    QTest::newRow("refused") << "/api/remove-device=404" << QStringList{QStringLiteral("Failed to remove device")};
    QTest::newRow("server error") << "/api/remove-device=500" << QStringList{QStringLiteral("Failed to remove device")};
    // A closed connection gives no notice here, whereas the two refusals with a status do.
    QTest::newRow("no answer") << "/api/remove-device=close" << QStringList{};
}

void TestProfile::removalFailures()
{
    QFETCH(QString, behaviour);
    QFETCH(QStringList, notices);

    DemoService service;
    QVERIFY(startTlsService(service));
    ProfileFixture f(service);
    f.load();
    // Stops the test if the row's text is not accepted; otherwise the removal would meet the
    // service's normal answer and the row would test something else.
    QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    QSignalSpy succeeded(&f.profile, &ProfileViewModel::removalSucceeded);
    awaitDone(f.profile.doRemoveDevice(QStringLiteral("win_TEST")));
    QCOMPARE(f.shown, notices);
    QCOMPARE(succeeded.count(), 0); // the dialog stays open
    QCOMPARE(f.deviceIds(), QStringList{QStringLiteral("win_TEST")});
    // Only the request from load(): a failed removal starts no reload.
    QCOMPARE(service.requests(QStringLiteral("/api/config")).size(), 1);
}

// The GUI variant of the main function is needed because copyDeviceId() uses the clipboard, which
// requires a GUI application object.
QTEST_MAIN(TestProfile)
#include "tst_profile.moc"
