/*
 * Checks two free functions against tables of rows: isPurchased, which weighs paid_until against a
 * clock, and parseNinjaMode, which matches a comma-separated list against the client's platform,
 * language and version. A ManualClock stands still at 2026-01-05 12:00 UTC, so the results do not
 * depend on the day of the run. A date without a zone is read as local time, so one test switches
 * the TZ of the whole process and puts it back before it compares.
 */
#include "core/clock.h"
#include "service/ninjamode.h"
#include "service/subscription.h"
#include "testsupport.h"

#include <QTest>

#include <ctime>

class TestSubscription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isPurchased_data();
    void isPurchased();
    void localTimeInOtherZones_data();
    void localTimeInOtherZones();
    void parseNinjaMode_data();
    void parseNinjaMode();
};

void TestSubscription::isPurchased_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ninja");
    QTest::addColumn<bool>("expected");

    // The clock reads 2026-01-05 12:00:00 UTC and TZ is UTC.
    QTest::newRow("nothing loaded") << QByteArray() << false << true;
    // A missing or null date counts as purchased; only a date that is present can expire.
    QTest::newRow("no paid_until") << QByteArray(R"({"address":"10.0.0.2/32"})") << false << true;
    QTest::newRow("paid_until null") << QByteArray(R"({"paid_until":null})") << false << true;
    QTest::newRow("one second ago") << QByteArray(R"({"paid_until":"2026-01-05T11:59:59Z"})") << false << false;
    QTest::newRow("exactly now is not after now") << QByteArray(R"({"paid_until":"2026-01-05T12:00:00Z"})") << false << false;
    // With the two rows above, this pins a strict comparison: 11:59:59 and 12:00:00 are over,
    // 12:00:01 is not.
    QTest::newRow("one second ahead") << QByteArray(R"({"paid_until":"2026-01-05T12:00:01Z"})") << false << true;
    // Ninja mode wins over a date long past.
    QTest::newRow("expired in ninja mode") << QByteArray(R"({"paid_until":"2020-01-01T00:00:00Z"})") << true << true;
    QTest::newRow("no zone is local time") << QByteArray(R"({"paid_until":"2026-01-05T12:30:00"})") << false << true;
    // 14:30 at +03:00 is 11:30 UTC, half an hour before the clock. Dropping the offset would make
    // it look two and a half hours ahead.
    QTest::newRow("offset") << QByteArray(R"({"paid_until":"2026-01-05T14:30:00+03:00"})") << false << false;
    // A date alone means its midnight, so this one is twelve hours ahead and the next row's is
    // twelve hours past.
    QTest::newRow("date only, tomorrow") << QByteArray(R"({"paid_until":"2026-01-06"})") << false << true;
    QTest::newRow("date only, today's midnight passed") << QByteArray(R"({"paid_until":"2026-01-05"})") << false << false;
    QTest::newRow("fractional seconds") << QByteArray(R"({"paid_until":"2026-02-01T00:00:00.123456Z"})") << false << true;
    QTest::newRow("space separator") << QByteArray(R"({"paid_until":"2026-02-01 00:00:00"})") << false << true;
    // Not ISO 8601: counted as expired rather than as a free pass.
    QTest::newRow("unparsable") << QByteArray(R"({"paid_until":"tomorrow"})") << false << false;
    QTest::newRow("impossible date") << QByteArray(R"({"paid_until":"2026-02-30"})") << false << false;
}

void TestSubscription::isPurchased()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ninja);
    QFETCH(bool, expected);
    const ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
    // Empty bytes stand for a configuration that was never loaded. They can't go through
    // fromJsonText(), which raises a format error on empty text.
    const ServiceConfig config = json.isEmpty() ? ServiceConfig() : ServiceConfig::fromJsonText(json);
    // Both rows make isPurchased log a warning. The expectation has to be registered before the
    // call, and Qt Test also fails the row if the message never comes.
    if (QByteArray(QTest::currentDataTag()) == "unparsable" || QByteArray(QTest::currentDataTag()) == "impossible date")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unreadable paid_until")));
    // The leading :: picks the free function; inside the class the bare name would find the test
    // slot.
    QCOMPARE(::isPurchased(config, ninja, clock), expected);
}

void TestSubscription::localTimeInOtherZones_data()
{
    QTest::addColumn<QByteArray>("zone"); // a POSIX TZ value: no zone database needed
    QTest::addColumn<QString>("paidUntil");
    QTest::addColumn<bool>("expected");

    // The clock reads 2026-01-05 12:00:00 UTC: 15:00 at UTC+3, 07:00 at UTC-5.
    QTest::newRow("UTC+3, half an hour ago") << QByteArray("MSK-3") << "2026-01-05T14:30:00" << false;
    QTest::newRow("UTC+3, in half an hour") << QByteArray("MSK-3") << "2026-01-05T15:30:00" << true;
    // Midnight of the 6th at UTC+3 is 21:00 UTC on the 5th, nine hours after the clock.
    QTest::newRow("UTC+3, tomorrow's date has begun") << QByteArray("MSK-3") << "2026-01-06" << true;
    QTest::newRow("UTC-5, in half an hour") << QByteArray("EST5") << "2026-01-05T07:30:00" << true;
    QTest::newRow("UTC-5, half an hour ago") << QByteArray("EST5") << "2026-01-05T06:30:00" << false;
    // The Z makes this one second ago. Read as local time it would be 16:59:59 UTC and still count
    // as paid.
    QTest::newRow("UTC-5, a zone given wins") << QByteArray("EST5") << "2026-01-05T11:59:59Z" << false;
}

void TestSubscription::localTimeInOtherZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, paidUntil);
    QFETCH(bool, expected);

    const QByteArray before = qgetenv("TZ");
    // Changing the variable is not enough for the C library: tzset() makes it read TZ again, here
    // and after the old value is put back.
    qputenv("TZ", zone);
    ::tzset();
    const ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
    Json json = Json::object();
    json["paid_until"] = paidUntil.toStdString();
    const bool purchased = ::isPurchased(ServiceConfig(std::move(json)), false, clock);
    qputenv("TZ", before);
    ::tzset();
    // Compared only now because a failing QCOMPARE returns at once, which would leave the changed
    // zone in place for later rows.
    QCOMPARE(purchased, expected);
}

void TestSubscription::parseNinjaMode_data()
{
    QTest::addColumn<QString>("value");
    // Tells a missing value from an empty one, which QString alone would not do reliably; both
    // must give false.
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << QString() << true << "ru" << false;
    QTest::newRow("empty") << QString() << false << "ru" << false;
    // Entries that are blank after trimming match nothing.
    QTest::newRow("commas and blanks") << " , ,, " << false << "ru" << false;
    QTest::newRow("true") << "true" << false << "en" << true;
    QTest::newRow("platform") << "windows" << false << "en" << true;
    // One matching entry is enough: "de" fails, " ru" matches once trimmed.
    QTest::newRow("language matches") << "de, ru" << false << "ru" << true;
    QTest::newRow("language differs") << "ru" << false << "en" << false;
    QTest::newRow("capitals") << "WINDOWS_RU" << false << "ru" << true;
    QTest::newRow("version") << "1.0.0" << false << "en" << true;
    // The version must match as a whole; 1.0.1 does not pass for a 1.0.0 client.
    QTest::newRow("other version") << "1.0.1" << false << "en" << false;
    QTest::newRow("platform_version") << "windows_1.0.0" << false << "en" << true;
    // "x" matches nothing, but the second entry does after its blanks are trimmed. Together with
    // the next row it shows that language and version may follow the platform in either order.
    QTest::newRow("platform_lang_version") << "x, windows_ru_1.0.0 " << false << "ru" << true;
    QTest::newRow("platform_version_lang") << "windows_1.0.0_ru" << false << "ru" << true;
    QTest::newRow("other platform") << "macos" << false << "ru" << false;
    // Only "true" is a switch of its own; "false" is just an entry that matches no name.
    QTest::newRow("false is not a name") << "false" << false << "ru" << false;
}

void TestSubscription::parseNinjaMode()
{
    QFETCH(QString, value);
    QFETCH(bool, absent);
    QFETCH(QString, language);
    QFETCH(bool, expected);
    // Platform and version are the same for all rows, so the expected results in the table are to
    // be read against "windows" and "1.0.0".
    const ClientNames client{QStringLiteral("windows"), language, QStringLiteral("1.0.0")};
    const std::optional<QString> input = absent ? std::nullopt : std::optional<QString>(value);
    QCOMPARE(::parseNinjaMode(input, client), expected);
}

QTEST_GUILESS_MAIN(TestSubscription)
#include "tst_subscription.moc"
