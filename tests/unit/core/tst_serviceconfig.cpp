/*
 * Feeds small JSON texts to ServiceConfig and compares what its getters answer: defaults for
 * members that are absent or null, malformed parts left out, members in document order, and a
 * format AppError for a text that is no JSON object. The table-driven tests come in pairs: a slot
 * ending in _data fills rows, and its namesake runs once for each row and fetches the columns by
 * name. The slots build their configurations from literals and share no state, so a new case is
 * usually one more row.
 */
#include "core/apperror.h"
#include "core/serviceconfig.h"

#include <QTest>

using TextPairs = QList<std::pair<QString, QString>>;

namespace {

// Drops the values and keeps the order, so one comparison with a list of names checks both which
// entries are there and how they are sorted.
QStringList keysOf(const TextPairs &pairs)
{
    QStringList keys;
    for (const auto &pair : pairs)
        keys.append(pair.first);
    return keys;
}

} // namespace

// Qt Test finds the slots by name: a _data slot is no test of its own but runs before the slot it
// is named after. Rename one without the other and QFETCH finds no columns.
class TestServiceConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void absentAndNullMeanTheSame();
    void defaults();
    void values();
    void regionsMustBeAnObject();
    void autoRegionTarget_data();
    void autoRegionTarget();
    void supportEntry_data();
    void supportEntry();
    void paymentMethods_data();
    void paymentMethods();
    void withoutDevice_data();
    void withoutDevice();
    void rejectsWhatIsNotAnObject_data();
    void rejectsWhatIsNotAnObject();
};

// Puts the same checks to a text that lacks the members and to one that sets them to null, so a
// getter that treats null as a value fails on the second pass.
void TestServiceConfig::absentAndNullMeanTheSame()
{
    const auto absent = ServiceConfig::fromJsonText(R"({"address":"10.0.0.2/32"})");
    const auto nulls = ServiceConfig::fromJsonText(R"({"address":"10.0.0.2/32","mtu":null,"site":null,"tips":null,
        "show_site":null,"ref_text":null,"config_cache_time":null,"support":null,"regions":null})");
    for (const ServiceConfig *config : {&absent, &nulls}) {
        QCOMPARE(config->mtuText(), QStringLiteral("1280"));
        QVERIFY(!config->site());
        QVERIFY(config->tips().isEmpty());
        // The fallback is the four-letter word, not an empty text.
        QCOMPARE(config->refText(), QStringLiteral("null"));
        QVERIFY(!config->configCacheTime());
        QVERIFY(!config->regions());
        QVERIFY(config->support().isEmpty());
        // With no show_site in the configuration the answer is the opposite of the argument: false
        // gives true, true gives false. In values() a show_site of true gives true even for an
        // argument of true.
        QVERIFY(config->showSite(false));
        QVERIFY(!config->showSite(true));
    }
}

// Looks at a configuration that never went through the parser, the state before anything is
// loaded.
void TestServiceConfig::defaults()
{
    const ServiceConfig config;
    QVERIFY(config.isEmpty());
    // The list of limits falls back to a single 3, while the singular deviceLimit() stays without
    // a value; callers have to handle its absence themselves.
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

// Reads one text with many members set, good entries mixed with unusable ones, to show that a bad
// entry costs only itself and not its whole list.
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
    // A JSON number comes back as text here, 1420 as "1420".
    QCOMPARE(config.mtuText(), QStringLiteral("1420"));
    // The sense is turned round: smart_vpn_enabled false means forced off, while defaults() shows
    // that a missing member forces nothing.
    QVERIFY(config.smartVpnForcedOff());
    QVERIFY(!config.loginByEmailShown()); // login_by_code false hides both
    QVERIFY(config.showSite(true));
    QCOMPARE(config.support().size(), 2);
    QCOMPARE(config.support().first().first, QStringLiteral("Telegram"));
    // Malformed tips are left out rather than shown half.
    QCOMPARE(config.tips(), (TipList{{QStringLiteral("Title"), QStringLiteral("Body")}, {QStringLiteral("T2"), QStringLiteral("B2")}}));
    // The bare 7 is no object and is dropped, which leaves one of the two entries.
    QCOMPARE(config.devices().size(), 1);
    // "x" is skipped and the numbers keep their order; the list replaces the default of 3 and is
    // not added to it.
    QCOMPARE(config.deviceLimits(), (QList<int>{1, 5}));
    QCOMPARE(config.configCacheTime(), 60);
    QCOMPARE(config.ninjaMode(), QStringLiteral("ru"));
    QCOMPARE(config.paymentMethods().first().first, QStringLiteral("card"));
    // Shows document order: sorted by name, config_cache_time would come first.
    QCOMPARE(config.keys().first(), QStringLiteral("dns"));
}

void TestServiceConfig::regionsMustBeAnObject()
{
    // A list has no region keys, so the result is no regions at all rather than an empty set.
    QVERIFY(!ServiceConfig::fromJsonText(R"({"regions": ["de", "nl"]})").regions());
    const auto regions = ServiceConfig::fromJsonText(R"({"regions": {"nl": "Netherlands", "auto": "de", "de": "Germany"}})").regions();
    QVERIFY(regions);
    // "auto" is counted like the other members; code that lists real regions has to leave it out
    // itself.
    QCOMPARE(regions->size(), 3);
    QCOMPARE(regions->at(1).first, QStringLiteral("auto")); // document order kept
}

void TestServiceConfig::autoRegionTarget_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("target"); // null: none
    QTest::newRow("auto names a key") << QByteArray(R"({"regions": {"auto": "de", "de": "Germany"}})") << QStringLiteral("de");
    // The target is passed on as it stands: no region named 7 exists here, and still "7" is
    // returned.
    QTest::newRow("a number as text") << QByteArray(R"({"regions": {"auto": 7}})") << QStringLiteral("7");
    // QStringLiteral("") is empty but not null, so this row expects a target that is an empty
    // text, unlike the QString() rows below.
    QTest::newRow("an empty text") << QByteArray(R"({"regions": {"auto": ""}})") << QStringLiteral("");
    QTest::newRow("auto null") << QByteArray(R"({"regions": {"nl": "Netherlands", "auto": null}})") << QString();
    QTest::newRow("no auto") << QByteArray(R"({"regions": {"nl": "Netherlands"}})") << QString();
    QTest::newRow("regions a list") << QByteArray(R"({"regions": ["auto"]})") << QString();
    // Only the member inside regions counts; one at the top level is not looked at.
    QTest::newRow("no regions, auto elsewhere") << QByteArray(R"({"auto": "de"})") << QString();
}

void TestServiceConfig::autoRegionTarget()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, target);
    const auto found = ServiceConfig::fromJsonText(text).autoRegionTarget();
    // Qt treats a null and an empty QString as equal, so comparing texts alone would not tell "no
    // target" from "empty target". The null test on the expected value makes that difference.
    QCOMPARE(found.has_value(), !target.isNull());
    if (found)
        QCOMPARE(*found, target);
}

// Which entry the support dialog shows: "support", its stand-in "support "
// only when "support" is absent or null; an entry that is no object or has no
// member gives no rows (the settings screen then shows "Error").
void TestServiceConfig::supportEntry_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("support") << QByteArray(R"({"support":{"a":"x"},"support ":{"b":"y"}})") << QStringList{"a"};
    QTest::newRow("the stand-in key") << QByteArray(R"({"support ":{"b":"y"}})") << QStringList{"b"};
    QTest::newRow("null support: the stand-in") << QByteArray(R"({"support":null,"support ":{"b":"y"}})") << QStringList{"b"};
    QTest::newRow("empty object") << QByteArray(R"({"support":{},"support ":{"b":"y"}})") << QStringList{};
    QTest::newRow("not an object") << QByteArray(R"({"support":"mailto:a@b","support ":{"b":"y"}})") << QStringList{};
    QTest::newRow("stand-in not an object") << QByteArray(R"({"support ":["b"]})") << QStringList{};
    QTest::newRow("none") << QByteArray("{}") << QStringList{};
    QTest::newRow("document order, null link kept") << QByteArray(R"({"support":{"z":"1","a":null,"m":2}})") << QStringList{"z", "a", "m"};
}

void TestServiceConfig::supportEntry()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    const TextPairs rows = ServiceConfig::fromJsonText(text).support();
    QCOMPARE(keysOf(rows), names);
    // Three names pick out the one row whose links are checked too. Another row with three names
    // would have to carry the same second and third link, or this condition must change.
    if (names.size() == 3) {
        // A null link keeps its row but gives an empty text; the number 2 below becomes "2".
        QCOMPARE(rows.at(1).second, QString());
        QCOMPARE(rows.at(2).second, QStringLiteral("2"));
    }
}

// The methods the purchase dialog offers.
void TestServiceConfig::paymentMethods_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<TextPairs>("methods");
    QTest::newRow("in document order") << QByteArray(R"({"payment_methods":{"sbp":"SBP","card":"Card"}})")
                                       << TextPairs{{"sbp", "SBP"}, {"card", "Card"}};
    // Only a non-empty name with a non-empty text survives: 7 and null are no texts, and one entry
    // has a blank name, another a blank title. This is stricter than support(), which keeps null
    // and numbers.
    QTest::newRow("unusable entries dropped") << QByteArray(R"({"payment_methods":{"card":7,"":"Blank","sbp":"SBP","x":null,"y":""}})")
                                              << TextPairs{{"sbp", "SBP"}};
    QTest::newRow("absent") << QByteArray(R"({"payment_methods":null})") << TextPairs{};
    QTest::newRow("empty object") << QByteArray(R"({"payment_methods":{}})") << TextPairs{};
    QTest::newRow("not an object") << QByteArray(R"({"payment_methods":["card"]})") << TextPairs{};
    QTest::newRow("no text values") << QByteArray(R"({"payment_methods":{"card":1,"sbp":{"x":1}}})") << TextPairs{};
}

void TestServiceConfig::paymentMethods()
{
    QFETCH(QByteArray, text);
    QFETCH(TextPairs, methods);
    QCOMPARE(ServiceConfig::fromJsonText(text).paymentMethods(), methods);
}

// The profile's device removal: the entries with that id go, every other
// entry stays in its place, and the configuration it was made from is left
// as it was.
void TestServiceConfig::withoutDevice_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    // The member "k" is there to show that the rest of the configuration comes through the
    // removal.
    QTest::newRow("one of three") << QByteArray(R"({"devices":[{"device_id":"a"},{"device_id":"b","last_seen":"x"},{"device_id":"c"}],"k":1})")
                                  << QByteArray(R"({"devices":[{"device_id":"a"},{"device_id":"c"}],"k":1})");
    QTest::newRow("every entry with the id") << QByteArray(R"({"devices":[{"device_id":"b"},{"device_id":"a"},{"device_id":"b"}]})")
                                             << QByteArray(R"({"devices":[{"device_id":"a"}]})");
    // Neither a number, a missing id nor a null id matches "b", so these three stay.
    QTest::newRow("entries without an id stay") << QByteArray(R"({"devices":[7,{"last_seen":"x"},{"device_id":null},{"device_id":"b"}]})")
                                                << QByteArray(R"({"devices":[7,{"last_seen":"x"},{"device_id":null}]})");
    QTest::newRow("not offered") << QByteArray(R"({"devices":[{"device_id":"a"}]})") << QByteArray(R"({"devices":[{"device_id":"a"}]})");
    // The object holds the very id to remove, yet it is left alone because devices is not a list.
    QTest::newRow("not a list") << QByteArray(R"({"devices":{"device_id":"b"}})") << QByteArray(R"({"devices":{"device_id":"b"}})");
    QTest::newRow("absent") << QByteArray(R"({"k":1})") << QByteArray(R"({"k":1})");
}

void TestServiceConfig::withoutDevice()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const ServiceConfig held = ServiceConfig::fromJsonText(text);
    // The id is fixed as "b" for the whole table, so rows must use it for the entries meant to go.
    // The expected text is parsed as well, which compares configurations and not spelling.
    QCOMPARE(held.withoutDevice(QStringLiteral("b")), ServiceConfig::fromJsonText(expected));
    // Compares with a fresh parse of the same text, which would differ if the removal had reached
    // into data shared with the original.
    QCOMPARE(held, ServiceConfig::fromJsonText(text));
}

void TestServiceConfig::rejectsWhatIsNotAnObject_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("list") << QByteArray("[1,2]");
    QTest::newRow("bad JSON") << QByteArray("{\"a\":");
    // Empty input is an error too; callers with nothing loaded use a default-constructed
    // ServiceConfig instead.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("number") << QByteArray("42");
}

void TestServiceConfig::rejectsWhatIsNotAnObject()
{
    QFETCH(QByteArray, text);
    // QFAIL is reached only when nothing was thrown. Broken syntax and a wrong top-level type must
    // both arrive as AppError of the same kind; another exception type is not caught here.
    try {
        ServiceConfig::fromJsonText(text);
        QFAIL("expected a format error");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Kind::Format);
    }
}

// The tests need no window, so a QCoreApplication is enough. The moc include has to follow because
// the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestServiceConfig)
#include "tst_serviceconfig.moc"
