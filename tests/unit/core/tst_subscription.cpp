/*
 * Checks the reading of ISO 8601 moments and two decisions about a client: whether its
 * subscription counts as paid, and whether a ninja mode value applies to it. Rows give a text and
 * the expected result; paid_until texts are judged against a ManualClock set to a fixed moment, so
 * the outcome does not depend on the day of the run. Texts without a zone are read as local time,
 * so the isPurchased rows hold only while TZ is UTC. The test for other zones changes TZ for the
 * whole process and must put it back before it reports.
 */
#include "core/clock.h"
#include "service/ninjamode.h"
#include "service/subscription.h"
#include "testsupport.h"

#include <QTest>

#include <ctime>

// Two slots share their names with the free functions they test, which is why those calls are
// written with a leading "::". Without it, lookup would stop at the slot, which takes no
// arguments, and the call would not compile.
class TestSubscription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isoForms_data();
    void isoForms();
    void isPurchased_data();
    void isPurchased();
    void localTimeInOtherZones_data();
    void localTimeInOtherZones();
    void parseNinjaMode_data();
    void parseNinjaMode();
};

// Each row pairs a text with the moment it stands for. An invalid moment means the text must be
// refused, and then the "local" column is not looked at.
void TestSubscription::isoForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("moment"); // invalid: not a moment
    QTest::addColumn<bool>("local");       // read as local time (TZ is UTC)

    // The defaults let a row name only the fields it needs; utc(2026, 2, 1) is midnight.
    const auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC); };
    // Without a time spec QDateTime takes local time. This helper has no milliseconds, so the row
    // with a local fraction builds its value directly.
    const auto local = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); };
    const QDateTime february = utc(2026, 2, 1);
    const QDateTime none;

    // Calendar dates, both formats
    QTest::newRow("extended date-time") << "2026-02-01T00:00:00Z" << february << false;
    QTest::newRow("basic date-time") << "20260201T000000Z" << february << false;
    // A date alone means the start of that day, and without a zone it is the local day.
    QTest::newRow("basic date only") << "20260201" << local(2026, 2, 1) << true;
    QTest::newRow("basic, minutes only") << "20260201T1030Z" << utc(2026, 2, 1, 10, 30) << false;
    QTest::newRow("blank for T, lower case") << "2026-02-01 10:30:00z" << utc(2026, 2, 1, 10, 30) << false;
    QTest::newRow("lower-case t") << "2026-02-01t10:30:00Z" << utc(2026, 2, 1, 10, 30) << false;
    // Expanded years (extended format)
    QTest::newRow("expanded year") << "+002026-02-01" << local(2026, 2, 1) << true;
    QTest::newRow("expanded year with time") << "+002026-02-01T00:00:00Z" << february << false;
    // After a sign four digits are enough; the three of "+026-02-01" are refused below.
    QTest::newRow("signed four-digit year") << "+2026-02-01" << local(2026, 2, 1) << true;
    QTest::newRow("five-digit year") << "+12026-02-01T00:00:00Z" << utc(12026, 2, 1) << false;
    // QDate has no year 0, so ISO years from 0 down move by one: 0000 is QDate's -1, and -0044 in
    // the next row is -45.
    QTest::newRow("year 0 is 1 BC") << "+0000-01-01T00:00:00Z" << utc(-1, 1, 1) << false;
    QTest::newRow("negative year") << "-0044-03-15" << local(-45, 3, 15) << true;
    // Ordinal and week dates
    QTest::newRow("ordinal") << "2026-032" << local(2026, 2, 1) << true;
    // Seven digits are a year and a day of the year: 2026 and 032, where 31 days of January leave
    // 1 February.
    QTest::newRow("basic ordinal with time") << "2026032T12Z" << utc(2026, 2, 1, 12) << false;
    QTest::newRow("day 366 of a leap year") << "2028-366" << local(2028, 12, 31) << true;
    // Week 1 of 2026 starts on Monday 29 December 2025. Four weeks later is 26 January, and day 7
    // of that week is Sunday 1 February.
    QTest::newRow("week date") << "2026-W05-7" << local(2026, 2, 1) << true;
    QTest::newRow("basic week date with time") << "2026W057T120000Z" << utc(2026, 2, 1, 12) << false;
    QTest::newRow("week 1 begins in the year before") << "2026-W01-1" << local(2025, 12, 29) << true;
    // 2026 begins on a Thursday and so has 53 weeks. 2025 has 52, which is why "2025-W53-1" is
    // among the malformed texts.
    QTest::newRow("week 53 where there is one") << "2026-W53-1" << local(2026, 12, 28) << true;
    QTest::newRow("expanded week date") << "+002026-W05-7" << local(2026, 2, 1) << true;
    // Times
    QTest::newRow("comma fraction") << "2026-02-01T00:00:00,5Z" << utc(2026, 2, 1, 0, 0, 0, 500) << false;
    // A fraction belongs to the last field given: half of a minute is 30 seconds here, and in the
    // next row 0.25 of an hour is 15 minutes.
    QTest::newRow("fraction of a minute") << "2026-02-01T10:30.5Z" << utc(2026, 2, 1, 10, 30, 30) << false;
    QTest::newRow("fraction of an hour") << "2026-02-01T10,25Z" << utc(2026, 2, 1, 10, 15) << false;
    QTest::newRow("hours only") << "2026-02-01T10Z" << utc(2026, 2, 1, 10) << false;
    // 24:00 is the midnight that ends the day, thus 00:00 on 1 February. Later times in that hour,
    // such as 24:30, are refused.
    QTest::newRow("end of day") << "2026-01-31T24:00:00Z" << february << false;
    // Second 60 is accepted and rolls over into the next minute, here into the new year; second 61
    // is refused.
    QTest::newRow("leap second") << "2016-12-31T23:59:60Z" << utc(2017, 1, 1) << false;
    QTest::newRow("local time with fraction") << "2026-02-01T10:30:00.250" << QDateTime(QDate(2026, 2, 1), QTime(10, 30, 0, 250)) << true;
    // Zones
    QTest::newRow("basic offset") << "20260201T030000+0300" << february << false;
    QTest::newRow("hours offset") << "2026-02-01T03:00:00+03" << february << false;
    // Uses the character U+2212 instead of the ASCII hyphen. The offset is taken away to reach
    // UTC: 21:00 plus 3 hours is midnight.
    QTest::newRow("negative offset, minus sign") << QStringLiteral("2026-01-31T21:00:00\u221203:00") << february << false;
    // 01:30 plus 22:30 makes 24:00, so the UTC date is one day later than the written one.
    QTest::newRow("offset past midnight") << "2026-02-01T01:30:00-22:30" << utc(2026, 2, 2) << false;

    // Malformed: not a moment
    for (const char *text : {"2026-13-01", "2026-02-30", "2026-2-1", "2026-02", "2026", "202602", "2026-000", "2026-367", "2026-W54-1",
                             "2025-W53-1", "2026-W05-8", "2026-W05", "+026-02-01", "20260201T", "2026-02-01T25:00", "2026-02-01T24:30",
                             "2026-02-01T10:60", "2026-02-01T10:30:61", "2026-02-01T1030:00", "2026-02-01T00:00:00.Z", "2026-02-01TZ",
                             "2026-02-01T00:00:00+24:00", "2026-02-01T00:00:00+3", "2026-02-01T00:00:00Z junk", "tomorrow", ""})
        QTest::addRow("malformed: %s", text) << QString::fromLatin1(text) << none << false;
}

void TestSubscription::isoForms()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, moment);
    QFETCH(bool, local);

    const std::optional<QDateTime> parsed = parseIsoDateTime(text);
    // An invalid expected moment stands for "must not parse", so one check covers good and
    // malformed rows.
    QCOMPARE(parsed.has_value(), moment.isValid());
    if (!parsed)
        return;
    // QDateTime compares the instant only, and with TZ at UTC a local and a UTC value can be
    // equal. The time spec therefore needs its own check below.
    QCOMPARE(*parsed, moment);
    // The profile shows a local value's own day and a zoned one's UTC day.
    QCOMPARE(parsed->timeSpec() == Qt::LocalTime, local);
}

// Covers the comparison with the clock and the cases where there is no date to compare. The rows
// near noon differ from the clock by a second or less, to pin down the boundary.
void TestSubscription::isPurchased_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ninja");
    QTest::addColumn<bool>("expected");

    // The clock reads 2026-01-05 12:00:00 UTC and TZ is UTC.
    QTest::newRow("nothing loaded") << QByteArray() << false << true;
    // A missing or null date counts as paid; only a date that is present can expire.
    QTest::newRow("no paid_until") << QByteArray(R"({"address":"10.0.0.2/32"})") << false << true;
    QTest::newRow("paid_until null") << QByteArray(R"({"paid_until":null})") << false << true;
    QTest::newRow("one second ago") << QByteArray(R"({"paid_until":"2026-01-05T11:59:59Z"})") << false << false;
    // The date must lie strictly after the clock, so equality already counts as expired.
    QTest::newRow("exactly now is not after now") << QByteArray(R"({"paid_until":"2026-01-05T12:00:00Z"})") << false << false;
    QTest::newRow("one second ahead") << QByteArray(R"({"paid_until":"2026-01-05T12:00:01Z"})") << false << true;
    // Ninja mode outweighs the date, even one years past.
    QTest::newRow("expired in ninja mode") << QByteArray(R"({"paid_until":"2020-01-01T00:00:00Z"})") << true << true;
    QTest::newRow("no zone is local time") << QByteArray(R"({"paid_until":"2026-01-05T12:30:00"})") << false << true;
    // 14:30 at +03:00 is 11:30 UTC, half an hour before the clock, although the written hour looks
    // later.
    QTest::newRow("offset") << QByteArray(R"({"paid_until":"2026-01-05T14:30:00+03:00"})") << false << false;
    QTest::newRow("date only, tomorrow") << QByteArray(R"({"paid_until":"2026-01-06"})") << false << true;
    // A date alone ends at the start of its day: at noon on 5 January that midnight is twelve
    // hours gone.
    QTest::newRow("date only, today's midnight passed") << QByteArray(R"({"paid_until":"2026-01-05"})") << false << false;
    QTest::newRow("fractional seconds") << QByteArray(R"({"paid_until":"2026-02-01T00:00:00.123456Z"})") << false << true;
    QTest::newRow("space separator") << QByteArray(R"({"paid_until":"2026-02-01 00:00:00"})") << false << true;
    QTest::newRow("basic format") << QByteArray(R"({"paid_until":"20260201T000000Z"})") << false << true;
    QTest::newRow("expanded year") << QByteArray(R"({"paid_until":"+002026-02-01"})") << false << true;
    // Week 2 of 2026 starts on Monday 5 January, so this is the same midnight as in the date-only
    // row for today.
    QTest::newRow("week date, today's midnight passed") << QByteArray(R"({"paid_until":"2026-W02-1"})") << false << false;
    QTest::newRow("ordinal date, tomorrow") << QByteArray(R"({"paid_until":"2026-006"})") << false << true;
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
    // An empty column stands for a configuration that was never loaded. It cannot go through
    // fromJsonText, which throws on an empty text.
    const ServiceConfig config = json.isEmpty() ? ServiceConfig() : ServiceConfig::fromJsonText(json);
    const QByteArray tag = QTest::currentDataTag();
    // ignoreMessage also fails the test when the message does not come, so for these two rows the
    // warning is required. It must be set up before the call, and the tags must match the row
    // names in the table.
    if (tag == "unparsable" || tag == "impossible date")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unreadable paid_until")));
    QCOMPARE(::isPurchased(config, ninja, clock), expected);
}

// In a POSIX TZ value the sign is the reverse of the usual one: "MSK-3" is three hours ahead of
// UTC, "EST5" five hours behind.
void TestSubscription::localTimeInOtherZones_data()
{
    QTest::addColumn<QByteArray>("zone"); // a POSIX TZ value: no zone database needed
    QTest::addColumn<QString>("paidUntil");
    QTest::addColumn<bool>("expected");

    // The clock reads 2026-01-05 12:00:00 UTC: 15:00 at UTC+3, 07:00 at UTC-5.
    QTest::newRow("UTC+3, half an hour ago") << QByteArray("MSK-3") << "2026-01-05T14:30:00" << false;
    QTest::newRow("UTC+3, in half an hour") << QByteArray("MSK-3") << "2026-01-05T15:30:00" << true;
    // Midnight of 6 January at UTC+3 is 21:00 UTC on the 5th, still nine hours ahead of the clock.
    QTest::newRow("UTC+3, tomorrow's date has begun") << QByteArray("MSK-3") << "2026-01-06" << true;
    // 07:30 plus 5 hours is 12:30 UTC, half an hour ahead; read as UTC the same text would be long
    // past.
    QTest::newRow("UTC-5, in half an hour") << QByteArray("EST5") << "2026-01-05T07:30:00" << true;
    QTest::newRow("UTC-5, half an hour ago") << QByteArray("EST5") << "2026-01-05T06:30:00" << false;
    // Taken as local time this would be 16:59:59 UTC and still paid. False is right only if the Z
    // is obeyed.
    QTest::newRow("UTC-5, a zone given wins") << QByteArray("EST5") << "2026-01-05T11:59:59Z" << false;
}

void TestSubscription::localTimeInOtherZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, paidUntil);
    QFETCH(bool, expected);

    // TZ belongs to the process and not to this row, so the old value is kept to be put back.
    const QByteArray before = qgetenv("TZ");
    // The C library takes over a new TZ when tzset() is called, so each change of the variable is
    // followed by that call.
    qputenv("TZ", zone);
    ::tzset();
    const ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
    Json json = Json::object();
    json["paid_until"] = paidUntil.toStdString();
    // The answer is worked out while the row's zone is in force and held in a variable, to be
    // compared once the old zone is back.
    const bool purchased = ::isPurchased(ServiceConfig(std::move(json)), false, clock);
    // Restored before QCOMPARE, which leaves the slot at once on failure; the other way round, a
    // failing row would pass its zone on to the tests after it.
    qputenv("TZ", before);
    ::tzset();
    QCOMPARE(purchased, expected);
}

// The value is a comma-separated list of names, and one name that fits the client is enough. Rows
// are to be read against the fixed client in parseNinjaMode(): platform windows, version 1.0.0,
// and the language from the row.
void TestSubscription::parseNinjaMode_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << QString() << true << "ru" << false;
    // Has the same null text as the row above; only the "absent" column makes one a missing value
    // and the other an empty one.
    QTest::newRow("empty") << QString() << false << "ru" << false;
    QTest::newRow("commas and blanks") << " , ,, " << false << "ru" << false;
    // "true" matches none of the client's own names and still switches the mode on.
    QTest::newRow("true") << "true" << false << "en" << true;
    QTest::newRow("platform") << "windows" << false << "en" << true;
    QTest::newRow("language matches") << "de, ru" << false << "ru" << true;
    QTest::newRow("language differs") << "ru" << false << "en" << false;
    // Case is ignored, and platform and language joined by an underscore must both fit.
    QTest::newRow("capitals") << "WINDOWS_RU" << false << "ru" << true;
    QTest::newRow("version") << "1.0.0" << false << "en" << true;
    // A version has to match exactly; 1.0.1 does not cover 1.0.0.
    QTest::newRow("other version") << "1.0.1" << false << "en" << false;
    QTest::newRow("platform_version") << "windows_1.0.0" << false << "en" << true;
    // "x" fits nothing and does no harm, and the blanks around the second name are trimmed. The
    // next row has language and version the other way round, which is accepted too.
    QTest::newRow("platform_lang_version") << "x, windows_ru_1.0.0 " << false << "ru" << true;
    QTest::newRow("platform_version_lang") << "windows_1.0.0_ru" << false << "ru" << true;
    QTest::newRow("other platform") << "macos" << false << "ru" << false;
    QTest::newRow("false is not a name") << "false" << false << "ru" << false;
}

void TestSubscription::parseNinjaMode()
{
    QFETCH(QString, value);
    QFETCH(bool, absent);
    QFETCH(QString, language);
    QFETCH(bool, expected);
    const ClientNames client{QStringLiteral("windows"), language, QStringLiteral("1.0.0")};
    // The optional keeps "no value" apart from "empty text", a difference the QString column alone
    // does not express.
    const std::optional<QString> input = absent ? std::nullopt : std::optional<QString>(value);
    QCOMPARE(::parseNinjaMode(input, client), expected);
}

QTEST_GUILESS_MAIN(TestSubscription)
#include "tst_subscription.moc"
