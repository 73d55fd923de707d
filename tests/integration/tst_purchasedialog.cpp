/*
 * Drives the purchase dialog of a loaded profile against a local service over TLS: what it offers
 * on opening, what a purchase sends, and what becomes of the dialog afterwards. A test starts the
 * service, applies any change to its configuration, and only then loads the profile and opens the
 * dialog. The outcome is read from the requests the service recorded, the links given to the
 * opener, and the notices collected in the fixture's shown list.
 */
#include "profilefixture.h"

#include <QTest>

// The purchase dialog's choices and its payment-link request, against the
// real local service.
class TestPurchaseDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choicesAtOpening_data();
    void choicesAtOpening();
    void purchaseSendsChoices();
    void purchaseFailuresKeepDialog_data();
    void purchaseFailuresKeepDialog();
    void closedBeforeAnswer();
    void onlyWebLinksOpen();
    void noUsableMethod_data();
    void noUsableMethod();
};

// Replaces the opening of links by a list, so no browser starts and a test can see which links
// would have opened. The opener keeps a pointer to the fixture, so the fixture must stay where it
// was built.
struct PurchaseFixture : ProfileFixture {
    explicit PurchaseFixture(DemoService &service)
        : ProfileFixture(service)
    {
        dialog().setUrlOpener([this](const QUrl &url) { opened.append(url); });
    }
    PurchaseDialogModel &dialog() { return *profile.purchaseDialog(); }
    QList<QUrl> opened;
};

void TestPurchaseDialog::choicesAtOpening_data()
{
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<bool>("showMethods");
    QTest::addColumn<QVariantList>("counts");
    QTest::addColumn<bool>("showCounts");
    QTest::addColumn<int>("chosenCount");

    // An empty patch keeps the service's own configuration: two methods, counts 3 and 5, and a
    // current limit of 3.
    QTest::newRow("demo service") << "{}" << QStringList{"card", "sbp"} << true << QVariantList{3, 5} << true << 3;
    // The current limit is preselected when it is among the counts offered. The 4 in the next row
    // is not, so there the first count, 3, is chosen.
    QTest::newRow("limit 5 chosen") << R"({"device_limit":5})" << QStringList{"card", "sbp"} << true << QVariantList{3, 5} << true << 5;
    QTest::newRow("limit 4: first") << R"({"device_limit":4})" << QStringList{"card", "sbp"} << true << QVariantList{3, 5} << true << 3;
    // First means first in the service's order, not the smallest: [5,3] is kept as it is and 5 is
    // chosen.
    QTest::newRow("limit absent: first") << R"({"device_limit":null,"device_limits":[5,3]})" << QStringList{"card", "sbp"} << true
                                         << QVariantList{5, 3} << true << 5;
    // Without a list the single count 3 is offered, and the limit of 5 does not add to it. With
    // nothing to choose between, the row of counts is hidden.
    QTest::newRow("limits absent: 3") << R"({"device_limit":5,"device_limits":null})" << QStringList{"card", "sbp"} << true
                                      << QVariantList{3} << false << 3;
    // The object in the patch takes the place of the whole entry, so "sbp" is gone. A single
    // method is still chosen, just not shown as a choice.
    QTest::newRow("one method") << R"({"payment_methods":{"card":"Card"}})" << QStringList{"card"} << false << QVariantList{3, 5}
                                << true << 3;
    // An entry needs a key and a text, both not empty. "card" has a number, one entry has no key,
    // "x" has null and "y" an empty text, which leaves "sbp".
    QTest::newRow("unusable entries dropped") << R"({"payment_methods":{"card":7,"":"Blank","sbp":"SBP","x":null,"y":""}})"
                                              << QStringList{"sbp"} << false << QVariantList{3, 5} << true << 3;
}

void TestPurchaseDialog::choicesAtOpening()
{
    QFETCH(QString, patch);
    QFETCH(QStringList, methods);
    QFETCH(bool, showMethods);
    QFETCH(QVariantList, counts);
    QFETCH(bool, showCounts);
    QFETCH(int, chosenCount);

    DemoService service;
    QVERIFY(startTlsService(service));
    // Has to come before load(), which fetches the configuration the dialog is built from.
    service.setConfigPatch(Json::parse(patch.toStdString()));
    PurchaseFixture f(service);
    f.load();
    QVERIFY(f.dialog().open(800, 600));
    QStringList keys;
    for (const QVariant &method : f.dialog().methods())
        keys.append(method.toMap().value("key").toString());
    // Compares the order too, since the first method becomes the chosen one.
    QCOMPARE(keys, methods);
    QCOMPARE(f.dialog().showMethods(), showMethods);
    QCOMPARE(f.dialog().chosenMethod(), methods.first());
    QCOMPARE(f.dialog().deviceCounts(), counts);
    QCOMPARE(f.dialog().showDeviceCounts(), showCounts);
    QCOMPARE(f.dialog().chosenDeviceCount(), chosenCount);
    // The index counts from 0 and the months from 1, so index 2 stands for three months.
    QCOMPARE(f.dialog().monthIndex(), 2);
    // Depends on the size passed to open(): 80 for 800 by 600 here, 160 for 400 by 700 in the next
    // test.
    QCOMPARE(f.dialog().wheelHeight(), 80);
}

void TestPurchaseDialog::purchaseSendsChoices()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    PurchaseFixture f(service);
    f.load();
    PurchaseDialogModel &dialog = f.dialog();

    // Pressed at once: three months, the first method, the current count.
    QVERIFY(dialog.open(400, 700));
    QCOMPARE(dialog.wheelHeight(), 160);
    QSignalSpy closed(&dialog, &AccountDialogModel::closeRequested);
    awaitDone(dialog.doPurchase());
    RecordedRequest request = service.requests(QStringLiteral("/api/payment-link")).constLast();
    // The whole list is compared, so an extra, missing or reordered parameter fails as well.
    QCOMPARE(request.queryItems(), (QList<std::pair<QString, QString>>{{"device_id", "win_TEST"},
                                                                        {"months", "3"},
                                                                        {"method", "card"},
                                                                        {"locale", "ru_RU"},
                                                                        {"device_limit", "3"}}));
    QCOMPARE(request.header("token"), ServiceFixture::token().toUtf8());
    QCOMPARE(f.opened.size(), 1);
    // Only the path is compared, as the rest of the link depends on where the service runs.
    QCOMPARE(f.opened.constFirst().path(), QStringLiteral("/pay"));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog.isOpen());

    // A new opening starts from the defaults; the choices of this one go out.
    QVERIFY(dialog.open(400, 700));
    // Positions, not values: method 1 is "sbp", count 1 is 5, and month index 11 is 12 months.
    dialog.chooseMethod(1);
    dialog.chooseDeviceCount(1);
    dialog.setMonthIndex(11);
    dialog.chooseMethod(7);    // no such chip: nothing changes
    dialog.setMonthIndex(40);  // the wheel ends at 18 months
    QCOMPARE(dialog.chosenMonths(), 18);
    // Moves back from the end of the wheel, so the request below must carry 12 and not 18.
    dialog.setMonthIndex(11);
    awaitDone(dialog.doPurchase());
    request = service.requests(QStringLiteral("/api/payment-link")).constLast();
    QCOMPARE(request.queryValue("months"), QStringLiteral("12"));
    // Also shows that choosing position 7 left the earlier choice alone.
    QCOMPARE(request.queryValue("method"), QStringLiteral("sbp"));
    QCOMPARE(request.queryValue("device_limit"), QStringLiteral("5"));
    QCOMPARE(f.opened.size(), 2);

    // Opened once more without choosing: what the last purchase used must not carry over.
    QVERIFY(dialog.open(400, 700));
    QCOMPARE(dialog.chosenMethod(), QStringLiteral("card"));
    QCOMPARE(dialog.chosenMonths(), 3);
    QVERIFY(f.shown.isEmpty());
}

void TestPurchaseDialog::purchaseFailuresKeepDialog_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("notice");

    // The notice expected here is the service's own explanation; the other two rows expect the
    // program's wording.
    QTest::newRow("refused with detail") << "/api/payment-link=400" << "Failure asked for by the demo settings";
    QTest::newRow("no answer") << "/api/payment-link=close" << "Server is not available";
    QTest::newRow("200 without link") << "/api/payment-link=empty" << "Error";
}

void TestPurchaseDialog::purchaseFailuresKeepDialog()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, notice);

    DemoService service;
    QVERIFY(startTlsService(service));
    PurchaseFixture f(service);
    f.load();
    // Set after load(), and for the payment path only, so that the profile itself loads normally.
    QVERIFY(service.setBehavioursFromText(behaviour).isEmpty());
    QVERIFY(f.dialog().open(400, 700));
    // Differs from the defaults on purpose: a dialog that had reset itself would show "card" and 3
    // months at the end, not "sbp" and 6.
    f.dialog().chooseMethod(1);
    f.dialog().setMonthIndex(5);
    awaitDone(f.dialog().doPurchase());
    QCOMPARE(f.shown, QStringList{notice});
    QVERIFY(f.opened.isEmpty());
    QVERIFY(f.dialog().isOpen());
    QCOMPARE(f.dialog().chosenMethod(), QStringLiteral("sbp"));
    QCOMPARE(f.dialog().chosenMonths(), 6);
}

void TestPurchaseDialog::closedBeforeAnswer()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    PurchaseFixture f(service);
    f.load();
    // Late enough for the dialog to be dismissed while the request is still under way.
    service.setBehaviour(QStringLiteral("/api/payment-link"), DemoBehaviour::late(std::chrono::milliseconds(150)));
    QVERIFY(f.dialog().open(400, 700));
    QSignalSpy closed(&f.dialog(), &AccountDialogModel::closeRequested);
    // Starts the purchase without waiting for it, unlike the awaited doPurchase() of the other
    // tests.
    f.dialog().purchase();
    f.dialog().dismissed();
    QTRY_COMPARE(f.opened.size(), 1); // the link still opens
    QCOMPARE(closed.count(), 0);      // but nothing closes twice
}

void TestPurchaseDialog::onlyWebLinksOpen()
{
    DemoService service;
    QVERIFY(startTlsService(service));
    PurchaseFixture f(service);
    f.load();
    // A proper 200 with a link in it, so the scheme is the one thing that can stop it. The user
    // gets the same notice as for an answer without a link.
    service.setBehaviour(QStringLiteral("/api/payment-link"), DemoBehaviour::answer(200, R"({"link":"file:///etc/passwd"})"));
    QVERIFY(f.dialog().open(400, 700));
    awaitDone(f.dialog().doPurchase());
    QVERIFY(f.opened.isEmpty());
    QCOMPARE(f.shown, QStringList{QStringLiteral("Error")});
    QVERIFY(f.dialog().isOpen());
}

void TestPurchaseDialog::noUsableMethod_data()
{
    QTest::addColumn<QString>("patch");
    // Which entries count is ServiceConfig::paymentMethods()'s rule (tested there).
    QTest::newRow("absent") << R"({"payment_methods":null})";
    // A number and an object: both entries have a key, but neither has a text to show.
    QTest::newRow("no text values") << R"({"payment_methods":{"card":1,"sbp":{"x":1}}})";
}

void TestPurchaseDialog::noUsableMethod()
{
    QFETCH(QString, patch);
    DemoService service;
    QVERIFY(startTlsService(service));
    service.setConfigPatch(Json::parse(patch.toStdString()));
    PurchaseFixture f(service);
    f.load();
    // Watches from before the attempt, so even an opening that was taken back at once would be
    // counted.
    QSignalSpy opened(&f.dialog(), &AccountDialogModel::opened);
    QVERIFY(!f.dialog().open(400, 700));
    QCOMPARE(opened.count(), 0);
    QVERIFY(!f.dialog().isOpen());
    QCOMPARE(f.shown, QStringList{QStringLiteral("Payment is not available right now. Refresh the subscription and try again.")});
}

QTEST_MAIN(TestPurchaseDialog)
#include "tst_purchasedialog.moc"
