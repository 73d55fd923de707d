/*
 * Feeds texts to TimingsOverride::apply and checks both results: the error sentence it returns and
 * the Timings object it fills in. Qt Test runs apply() once for each row of apply_data(), pairing
 * the two by the _data suffix, and every row starts from a freshly built Timings.
 */
#include "core/timingsoverride.h"

#include <QTest>

// TOVRA_TEST_TIMINGS as the program reads it: entries applied by name, and
// anything wrong refused whole, so that a typo cannot leave a run with the
// product's timings while the test expects short ones.
class TestTimingsOverride : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void apply_data();
    void apply();
};

void TestTimingsOverride::apply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // a part of the error sentence; empty: accepted
    QTest::addColumn<qint64>("healthInterval");
    QTest::addColumn<qint64>("reconnectRetry");

    // Read from a default Timings rather than written as numbers, so rows that expect no change
    // stay right when the product's values are altered.
    const qint64 interval = Timings().healthInterval.count();
    const qint64 retry = Timings().reconnectRetry.count();
    QTest::newRow("two entries, spaces around") << " healthInterval = 1000 , reconnectRetry=250" << "" << qint64(1000) << qint64(250);
    QTest::newRow("empty: the product's") << "" << "" << interval << retry;
    // Entries are taken in order, so 1000 is overwritten by 20; a repeated name is no error.
    QTest::newRow("the last of two wins") << "healthInterval=1000,healthInterval=20" << "" << qint64(20) << retry;
    QTest::newRow("unknown name") << "healthIntervall=1000" << "no timing is called \"healthIntervall\"" << interval << retry;
    QTest::newRow("no value") << "healthInterval" << "expected name=milliseconds, got \"healthInterval\"" << interval << retry;
    QTest::newRow("no name") << "=1000" << "expected name=milliseconds" << interval << retry;
    QTest::newRow("a unit") << "healthInterval=1s" << "healthInterval: \"1s\" is not a whole number" << interval << retry;
    QTest::newRow("zero") << "reconnectRetry=0" << "reconnectRetry: \"0\"" << interval << retry;
    QTest::newRow("negative") << "reconnectRetry=-5" << "reconnectRetry: \"-5\"" << interval << retry;
    // The first two entries are valid by themselves, yet both defaults are expected back: nothing
    // may remain applied once a later entry is refused.
    QTest::newRow("a bad entry after good ones changes nothing") << "healthInterval=1000,reconnectRetry=250,bogus=1" << "\"bogus\"" << interval << retry;
}

void TestTimingsOverride::apply()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(qint64, healthInterval);
    QFETCH(qint64, reconnectRetry);
    Timings timings;
    const QString problem = TimingsOverride::apply(text, timings);
    if (error.isEmpty())
        QCOMPARE(problem, QString());
    else
        QVERIFY2(problem.contains(error), qPrintable(problem));
    // Compared for refused rows too, which is what proves that a refusal leaves the timings alone.
    QCOMPARE(timings.healthInterval.count(), healthInterval);
    QCOMPARE(timings.reconnectRetry.count(), reconnectRetry);
    // Nothing else moved.
    QCOMPARE(timings.healthProbe, Timings().healthProbe);
}

QTEST_GUILESS_MAIN(TestTimingsOverride)
#include "tst_timingsoverride.moc"
