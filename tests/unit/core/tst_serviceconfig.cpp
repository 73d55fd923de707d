/*
 * Checks how ServiceConfig reads JSON text: an absent or null member falls back to its default,
 * malformed list entries are dropped, and text that is not a JSON object raises an AppError. Each
 * test builds its configurations from literals and reads them back through the accessors, so the
 * tests share no state. Rows for the data-driven test come from the slot with the same name plus
 * _data, which Qt Test runs first.
 */
#include "core/apperror.h"
#include "core/serviceconfig.h"

#include <QTest>

class TestServiceConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void absentAndNullMeanTheSame();
    void defaults();
    void values();
    void regionsMustBeAnObject();
    void rejectsWhatIsNotAnObject_data();
    void rejectsWhatIsNotAnObject();
};

void TestServiceConfig::absentAndNullMeanTheSame()
{
    const auto absent = ServiceConfig::fromJsonText(R"({"address":"10.0.0.2/32"})");
    const auto nulls = ServiceConfig::fromJsonText(R"({"address":"10.0.0.2/32","mtu":null,"site":null,"tips":null,
        "show_site":null,"ref_text":null,"config_cache_time":null,"support":null,"regions":null})");
    for (const ServiceConfig *config : {&absent, &nulls}) {
        QCOMPARE(config->mtuText(), QStringLiteral("1280"));
        QVERIFY(!config->site());
        QVERIFY(config->tips().isEmpty());
        // Unlike the other text and list accessors checked here, a missing ref_text reads as the
        // word "null", not as nothing.
        QCOMPARE(config->refText(), QStringLiteral("null"));
        QVERIFY(!config->configCacheTime());
        QVERIFY(!config->regions());
        QVERIFY(config->support().isEmpty());
        // Without show_site the answer is the opposite of the argument. A show_site of true
        // overrides that, as values() checks with the same argument.
        QVERIFY(config->showSite(false));
        QVERIFY(!config->showSite(true));
    }
}

void TestServiceConfig::defaults()
{
    const ServiceConfig config;
    QVERIFY(config.isEmpty());
    // The list of limits falls back to a single 3, while the single limit stays without a value.
    QCOMPARE(config.deviceLimits(), QList<int>{3});
    QVERIFY(!config.deviceLimit());
    QVERIFY(config.loginByCodeShown());
    QVERIFY(!config.loginByEmailShown());
    QVERIFY(config.askReviewAllowed());
    QVERIFY(config.showShare(false));
    QVERIFY(!config.showShare(true));
    QVERIFY(!config.showChannel(true));
    QVERIFY(config.showSupport());
    QVERIFY(!config.smartVpnForcedOff());
    QVERIFY(!config.firstDnsServer());
}

void TestServiceConfig::values()
{
    const auto config = ServiceConfig::fromJsonText(R"({
        "dns": " 10.8.0.1 , 1.1.1.1", "mtu": 1420, "smart_vpn_enabled": false,
        "login_by_code": false, "login_by_email": true, "show_site": true,
        "support ": {"Telegram": "https://t.me/x", "Mail": "mailto:a@b"},
        "tips": [["Title", "Body"], ["only one"], "bad", ["T2", "B2"]],
        "devices": [{"device_id": "win_A", "last_seen": "2026-01-01T00:00:00"}, 7],
        "device_limits": [1, "x", 5], "config_cache_time": 60, "ninja_mode": "ru",
        "payment_methods": {"card": "Card", "sbp": "SBP"}})");
    QCOMPARE(config.firstDnsServer(), QStringLiteral("10.8.0.1"));
    QCOMPARE(config.mtuText(), QStringLiteral("1420"));
    QVERIFY(config.smartVpnForcedOff());
    QVERIFY(!config.loginByEmailShown()); // login_by_code false hides both
    QVERIFY(config.showSite(true));
    // The key in the text is "support " with a trailing blank, and its entries must still be
    // found.
    QCOMPARE(config.support().size(), 2);
    QCOMPARE(config.support().first().first, QStringLiteral("Telegram"));
    // Malformed tips are left out rather than shown half.
    QCOMPARE(config.tips(), (TipList{{QStringLiteral("Title"), QStringLiteral("Body")}, {QStringLiteral("T2"), QStringLiteral("B2")}}));
    // The bare 7 is no object and is dropped, just as "x" is dropped from the limits below.
    QCOMPARE(config.devices().size(), 1);
    QCOMPARE(config.deviceLimits(), (QList<int>{1, 5}));
    QCOMPARE(config.configCacheTime(), 60);
    QCOMPARE(config.ninjaMode(), QStringLiteral("ru"));
    QCOMPARE(config.paymentMethods().first().first, QStringLiteral("card"));
    // Keys keep document order; sorted, config_cache_time would come first.
    QCOMPARE(config.keys().first(), QStringLiteral("dns"));
}

void TestServiceConfig::regionsMustBeAnObject()
{
    // A list here gives no value, but it does not make the whole text fail.
    QVERIFY(!ServiceConfig::fromJsonText(R"({"regions": ["de", "nl"]})").regions());
    const auto regions = ServiceConfig::fromJsonText(R"({"regions": {"nl": "Netherlands", "auto": "de", "de": "Germany"}})").regions();
    QVERIFY(regions);
    QCOMPARE(regions->size(), 3);
    QCOMPARE(regions->at(1).first, QStringLiteral("auto")); // document order kept
}

void TestServiceConfig::rejectsWhatIsNotAnObject_data()
{
    QTest::addColumn<QByteArray>("text");
    // This row and "number" are valid JSON with the wrong top-level type; the other two do not
    // parse at all.
    QTest::newRow("list") << QByteArray("[1,2]");
    QTest::newRow("bad JSON") << QByteArray("{\"a\":");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("number") << QByteArray("42");
}

void TestServiceConfig::rejectsWhatIsNotAnObject()
{
    QFETCH(QByteArray, text);
    try {
        ServiceConfig::fromJsonText(text);
        // Reached only when nothing was thrown.
        QFAIL("expected a format error");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Kind::Format);
    }
}

QTEST_GUILESS_MAIN(TestServiceConfig)
#include "tst_serviceconfig.moc"
