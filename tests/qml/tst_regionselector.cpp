/*
 * Checks RegionSelectorViewModel from the outside: a JSON configuration and a stored region go
 * into a TestEnvironment, and the label, flag, gradient and menu read from the view model must
 * match them. Where a test needs these from the start, it sets them before building the view
 * model, then lets the event loop run for changes that come later. RegionPalette is shared by the
 * whole process, so it is reset ahead of each test. The last test follows a choice the other way,
 * from the view model to a FakeConnection.
 */
#include "fakeconnection.h"
#include "testsupport.h"
#include "ui/regionpalette.h"
#include "ui/regionselectorviewmodel.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The value of "auto" is a region key, not a name, so the menu shows "Auto" for it. Tests count on
// the menu order: auto 0, de 1, nl 2.
const char *threeRegions = R"({"regions":{"auto":"de","de":"Germany","nl":"Netherlands"}})";

QVariantMap item(const RegionSelectorViewModel &regions, int index)
{
    return regions.menuItems().at(index).toMap();
}

// Text with 8 bits per channel, alpha included: QColor's own comparison uses 16-bit channels and
// could fail on rounding alone.
QString argb(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

class TestRegionSelector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. Without the reset, flag
    // colours made ready by one test could replace the slate pair that
    // storedRegionTakesFlagColours expects at first.
    void init()
    {
        RegionPalette::resetForTesting();
        RegionPalette::setFlagSource({});
    }

    void autoWithNothingStored()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeRegions));
        RegionSelectorViewModel regions(env.state.get());
        QVERIFY(regions.shown());
        QVERIFY(regions.isAuto());
        QCOMPARE(regions.label(), QStringLiteral("Auto"));
        QVERIFY(regions.flagUrl().isEmpty());
        QCOMPARE(argb(regions.gradientTop()), argb(QColor::fromRgbF(1, 1, 1, 0.14f)));
        QCOMPARE(argb(regions.gradientMiddle()), argb(QColor::fromRgbF(1, 1, 1, 0.10f)));
        QCOMPARE(argb(regions.gradientBottom()), argb(QColor::fromRgbF(1, 1, 1, 0.07f)));

        QCOMPARE(regions.menuItems().size(), 3);
        QCOMPARE(regions.currentIndex(), 0);
        const QStringList labels = {item(regions, 0)[QStringLiteral("label")].toString(),
                                    item(regions, 1)[QStringLiteral("label")].toString(),
                                    item(regions, 2)[QStringLiteral("label")].toString()};
        QCOMPARE(labels, (QStringList{QStringLiteral("Auto"), QStringLiteral("Germany"), QStringLiteral("Netherlands")}));
        QVERIFY(item(regions, 0)[QStringLiteral("isAuto")].toBool());
        QVERIFY(item(regions, 0)[QStringLiteral("isCurrent")].toBool());
        QVERIFY(!item(regions, 1)[QStringLiteral("isCurrent")].toBool());
        QCOMPARE(item(regions, 1)[QStringLiteral("flagUrl")].toUrl(), QUrl(QStringLiteral("qrc:/flags/de.png")));
        QCOMPARE(item(regions, 2)[QStringLiteral("flagUrl")].toUrl(), QUrl(QStringLiteral("qrc:/flags/nl.png")));
    }

    // A flag region: its flag and name at once, the slate pair until the
    // flag's colours are ready, then a gradient in those colours.
    void storedRegionTakesFlagColours()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeRegions));
        // Stored before the view model exists, so its first reading already finds "nl". A run that
        // gives no value counts as a failure through value_or(false).
        QVERIFY(runToEnd(env.prefs->setRegion(QStringLiteral("nl"))).value.value_or(false));
        RegionSelectorViewModel regions(env.state.get());
        QVERIFY(!regions.isAuto());
        QCOMPARE(regions.label(), QStringLiteral("Netherlands"));
        QCOMPARE(regions.flagUrl(), QUrl(QStringLiteral("qrc:/flags/nl.png")));
        QCOMPARE(regions.currentIndex(), 2);
        const RegionPalette::Pair slate = RegionPalette::defaultPair();
        QColor top = slate.primary;
        top.setAlphaF(0.24f);
        QCOMPARE(argb(regions.gradientTop()), argb(top));
        // The middle is the mean of two colours, channel by channel: red (76 + 126) / 2 = 101,
        // green (91 + 143) / 2 = 117, blue (106 + 163) / 2 = 134.5, rounded to 135.
        QColor middle(qRound((0x4C + 0x7E) / 2.0), qRound((0x5B + 0x8F) / 2.0), qRound((0x6A + 0xA3) / 2.0));
        middle.setAlphaF(0.20f);
        QCOMPARE(argb(regions.gradientMiddle()), argb(middle));

        // The test has not run the event loop since the view model was built, so the slate checks
        // above come first; QTRY_VERIFY runs it until the colours arrive.
        QSignalSpy changed(&regions, &RegionSelectorViewModel::changed);
        QTRY_VERIFY(changed.count() >= 1);
        const RegionPalette::Pair dutch = RegionPalette::resolve(QStringLiteral("nl"), {}, {});
        // If the colours had stayed at the slate pair, the gradient check below would prove
        // nothing.
        QVERIFY(dutch != slate);
        QColor bottom = dutch.secondary;
        bottom.setAlphaF(0.20f);
        QCOMPARE(argb(regions.gradientBottom()), argb(bottom));
    }

    void flags_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("flag"); // empty: the globe
        QTest::newRow("ge is Germany") << "ge" << "de";
        // Case and blanks around the key make no difference, but what is left must be two letters
        // with a flag: "eu" has the right shape and still gets none.
        QTest::newRow("upper case") << "FI" << "fi";
        QTest::newRow("blanks around") << " us " << "us";
        QTest::newRow("three letters") << "usa" << "";
        QTest::newRow("digit") << "n1" << "";
        QTest::newRow("hyphen") << "eu-west" << "";
        QTest::newRow("not a country") << "eu" << "";
    }
    void flags()
    {
        QFETCH(QString, key);
        QFETCH(QString, flag);
        TestEnvironment env;
        RegionSelectorViewModel regions(env.state.get());
        const QUrl expected = flag.isEmpty() ? QUrl() : QUrl(QStringLiteral("qrc:/flags/%1.png").arg(flag));
        QCOMPARE(regions.regionFlag(key), expected);
    }

    // A stored region the service no longer offers: its flag stays, the label
    // is the region getRegion falls back to and no item is marked; with
    // "auto" offered the next rebuild shows Auto.
    void storedRegionNoLongerOffered_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("becomesAuto");
        QTest::newRow("auto offered") << QByteArray(threeRegions) << "Germany" << true;
        QTest::newRow("no auto") << QByteArray(R"({"regions":{"de":"Germany","nl":"Netherlands"}})") << "Germany" << false;
        QTest::newRow("no names at all") << QByteArray(R"({"regions":{}})") << "fi" << false;
    }
    void storedRegionNoLongerOffered()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, label);
        QFETCH(bool, becomesAuto);
        TestEnvironment env;
        QVERIFY(runToEnd(env.prefs->setRegion(QStringLiteral("fi"))).value.value_or(false));
        env.state->setConfig(configFromJson(config.constData()));
        RegionSelectorViewModel regions(env.state.get());
        QCOMPARE(regions.flagUrl(), QUrl(QStringLiteral("qrc:/flags/fi.png")));
        QCOMPARE(regions.label(), label);
        QCOMPARE(regions.currentIndex(), -1);
        // A fixed wait, because in the rows without "auto" nothing changes that QTRY could wait
        // for. The checks above saw the state before the rebuild.
        QTest::qWait(20);
        QCOMPARE(regions.isAuto(), becomesAuto);
        // The fallback to Auto is also written to the preferences; otherwise the stored "fi" has
        // to survive.
        QCOMPARE(env.prefs->region(), becomesAuto ? QStringLiteral("auto") : QStringLiteral("fi"));
        if (becomesAuto) {
            QCOMPARE(regions.label(), QStringLiteral("Auto"));
            QCOMPARE(regions.currentIndex(), 0);
        }
    }

    void noRegionsNoSelector()
    {
        TestEnvironment env;
        RegionSelectorViewModel regions(env.state.get());
        QVERIFY(!regions.shown());
        // A list gives no names by key, so the selector stays hidden; the wait gives a wrong
        // change time to show.
        env.state->setConfig(configFromJson(R"({"regions":["de","nl"]})"));
        QTest::qWait(10);
        QVERIFY(!regions.shown());
        env.state->setConfig(configFromJson(threeRegions));
        QTRY_VERIFY(regions.shown());
    }

    void choiceGoesToTheConnection()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(threeRegions));
        RegionSelectorViewModel regions(env.state.get());
        regions.select(QStringLiteral("nl")); // no connection yet: nothing
        FakeConnection connection;
        regions.setConnection(&connection);
        regions.select(QStringLiteral("nl"));
        // One entry proves that the earlier choice was dropped, not kept and sent once the
        // connection came.
        QCOMPARE(connection.regionChoices, QStringList{QStringLiteral("nl")});
    }
};

QTEST_MAIN(TestRegionSelector)
#include "tst_regionselector.moc"
