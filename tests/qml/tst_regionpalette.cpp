#include "core/apperror.h"
#include "service/serviceclient.h"
#include "testsupport.h"
#include "ui/countrycatalogue.h"
#include "ui/regionpalette.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

using Pair = RegionPalette::Pair;
Q_DECLARE_METATYPE(RegionPalette::Pair)

namespace {

// RGBA bytes of a run of pixels, given as (colour, how many) pieces.
QByteArray pixels(std::initializer_list<std::pair<QRgb, int>> runs)
{
    QByteArray bytes;
    for (const auto &[rgba, count] : runs) {
        for (int i = 0; i < count; ++i) {
            bytes.append(char(qRed(rgba)));
            bytes.append(char(qGreen(rgba)));
            bytes.append(char(qBlue(rgba)));
            bytes.append(char(qAlpha(rgba)));
        }
    }
    return bytes;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 6x3 picture: the top row red, the rest blue.
QByteArray redOverBluePng()
{
    QImage image(6, 3, QImage::Format_RGBA8888);
    image.fill(QColor(0, 0, 255));
    for (int x = 0; x < 6; ++x)
        image.setPixelColor(x, 0, QColor(255, 0, 0));
    return png(image);
}

Pair pair(QRgb primary, QRgb secondary)
{
    return {QColor::fromRgb(primary), QColor::fromRgb(secondary)};
}

const QRgb red = qRgba(255, 0, 0, 255);
const QRgb blue = qRgba(0, 0, 255, 255);
const QRgb white = qRgba(255, 255, 255, 255);
const QRgb black = qRgba(0, 0, 0, 255);
const QRgb grey = qRgba(136, 136, 136, 255);

} // namespace

class TestRegionPalette : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        RegionPalette::resetForTesting();
        RegionPalette::setFlagSource({});
    }

    void isoCodeOfRegionKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("effectiveRegion"); // what getRegion answers
        QTest::addColumn<QString>("expected");        // empty: no code

        QTest::newRow("two letters") << "nl" << "" << "NL";
        QTest::newRow("upper case") << "FI" << "" << "FI";
        QTest::newRow("blanks around") << "  us\t" << "" << "US";
        QTest::newRow("ge is Germany") << "ge" << "" << "DE";
        QTest::newRow("GE is Germany") << "GE" << "" << "DE";
        QTest::newRow("blanks around ge") << " Ge " << "" << "DE";
        QTest::newRow("three letters") << "deu" << "" << "";
        QTest::newRow("digit") << "d1" << "" << "";
        QTest::newRow("hyphen") << "d-" << "" << "";
        QTest::newRow("one letter") << "d" << "" << "";
        QTest::newRow("blank") << "  " << "" << "";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("non-ASCII letters") << "дe" << "" << "";
        QTest::newRow("auto resolves") << "auto" << "nl" << "NL";
        QTest::newRow("auto to ge") << "auto" << "ge" << "DE";
        QTest::newRow("auto to nothing") << "auto" << "auto" << "";
        QTest::newRow("AUTO is a key") << "AUTO" << "nl" << "";
    }
    void isoCodeOfRegionKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, effectiveRegion);
        QFETCH(QString, expected);
        const auto iso = resolveRegionIsoCode(key, [&] { return effectiveRegion; });
        QCOMPARE(iso.value_or(QString()), expected);
    }

    // "auto" goes through the service client's effective region, which
    // follows the configuration's "auto" entry.
    void autoUsesTheEffectiveRegion()
    {
        TestEnvironment env;
        env.state->setConfig(configFromJson(R"({"regions":{"auto":"fi","de":"Germany","fi":"Finland"}})"));
        ServiceClient service(env.state.get());
        const auto getRegion = [&] { return service.getRegion(); };
        QCOMPARE(resolveRegionIsoCode(QStringLiteral("auto"), getRegion).value_or(QString()), QStringLiteral("FI"));
        QVERIFY(runToEnd(env.prefs->setRegion(QStringLiteral("de"))).value.value_or(false));
        // A stored key does not matter to a key that is not "auto".
        QCOMPARE(resolveRegionIsoCode(QStringLiteral("nl"), getRegion).value_or(QString()), QStringLiteral("NL"));
        QCOMPARE(resolveRegionIsoCode(QStringLiteral("auto"), getRegion).value_or(QString()), QStringLiteral("DE"));
    }

    void extract_data()
    {
        QTest::addColumn<QByteArray>("rgba");
        QTest::addColumn<Pair>("expected");

        // One colour: the same colour normalised with both sets of bounds.
        // (0, 53, 128) falls in the bucket (0, 51, 136), dark enough to be lifted.
        QTest::newRow("one dark colour") << pixels({{qRgba(0, 53, 128, 255), 12}}) << pair(qRgb(21, 93, 213), qRgb(17, 77, 176));
        QTest::newRow("one bright colour") << pixels({{red, 9}}) << pair(qRgb(232, 23, 23), qRgb(232, 23, 23));
        // Equal weights: the colour met first wins; more samples win over that.
        QTest::newRow("red and blue halves") << pixels({{red, 6}, {blue, 6}}) << pair(qRgb(232, 23, 23), qRgb(23, 23, 232));
        QTest::newRow("more blue than red") << pixels({{red, 6}, {blue, 12}}) << pair(qRgb(23, 23, 232), qRgb(232, 23, 23));
        // 10 white samples outscore one red one, but white is never the
        // primary while a coloured candidate exists; and the top-scored
        // candidate is never the secondary, so red is both.
        QTest::newRow("large white field") << pixels({{white, 30}, {red, 3}}) << pair(qRgb(232, 23, 23), qRgb(232, 23, 23));
        // Only greys: the top-scored is the primary, a grey may be the secondary.
        QTest::newRow("grey and white") << pixels({{grey, 12}, {white, 6}}) << pair(qRgb(136, 136, 136), qRgb(163, 163, 163));
        // Pure black counts as saturated and becomes a dark red.
        QTest::newRow("pure black") << pixels({{black, 6}}) << pair(qRgb(213, 21, 21), qRgb(176, 17, 17));
        QTest::newRow("black beats white") << pixels({{white, 6}, {black, 3}}) << pair(qRgb(213, 21, 21), qRgb(176, 17, 17));
        // Only every third pixel counts: the blue ones are never sampled.
        QTest::newRow("every third pixel") << pixels({{red, 1}, {blue, 2}, {red, 1}, {blue, 2}}) << pair(qRgb(232, 23, 23), qRgb(232, 23, 23));
        // Samples below alpha 140 are skipped.
        QTest::newRow("transparent samples skipped") << pixels({{qRgba(0, 0, 255, 139), 12}, {red, 3}}) << pair(qRgb(232, 23, 23), qRgb(232, 23, 23));
        QTest::newRow("all transparent") << pixels({{qRgba(255, 0, 0, 139), 12}}) << RegionPalette::defaultPair();
        QTest::newRow("no pixels") << QByteArray() << RegionPalette::defaultPair();
        QTest::newRow("less than a pixel") << QByteArray("\xff\x00\x00", 3) << RegionPalette::defaultPair();
    }
    void extract()
    {
        QFETCH(QByteArray, rgba);
        QFETCH(Pair, expected);
        const Pair actual = RegionPalette::extractPalette(rgba);
        QCOMPARE(actual.primary.name(QColor::HexArgb), expected.primary.name(QColor::HexArgb));
        QCOMPARE(actual.secondary.name(QColor::HexArgb), expected.secondary.name(QColor::HexArgb));
    }

    void hslDefinitions_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("lightness");
        QTest::newRow("white") << QColor(255, 255, 255) << 0.0 << 0.0 << 1.0;
        QTest::newRow("black") << QColor(0, 0, 0) << 0.0 << 1.0 << 0.0;
        QTest::newRow("grey") << QColor(136, 136, 136) << 0.0 << 0.0 << 136 / 255.0;
        QTest::newRow("tinted near-white") << QColor(255, 255, 238) << 60.0 << 1.0 << (255 + 238) / 510.0;
        QTest::newRow("blue") << QColor(0, 0, 255) << 240.0 << 1.0 << 0.5;
        QTest::newRow("magenta-red") << QColor(255, 0, 128) << 360.0 - 128 * 60 / 255.0 << 1.0 << 0.5;
    }
    void hslDefinitions()
    {
        QFETCH(QColor, color);
        QFETCH(double, hue);
        QFETCH(double, saturation);
        QFETCH(double, lightness);
        const RegionPalette::Hsl hsl = RegionPalette::toHsl(color);
        QVERIFY2(qAbs(hsl.hue - hue) < 1e-9, qPrintable(QString::number(hsl.hue)));
        QVERIFY2(qAbs(hsl.saturation - saturation) < 1e-9, qPrintable(QString::number(hsl.saturation)));
        QVERIFY2(qAbs(hsl.lightness - lightness) < 1e-9, qPrintable(QString::number(hsl.lightness)));
    }

    void resolveWithoutCountryStartsNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("auto without a country") << "auto";
        QTest::newRow("three letters") << "deu";
    }
    void resolveWithoutCountryStartsNothing()
    {
        QFETCH(QString, key);
        int reads = 0;
        RegionPalette::setFlagSource([&](const QString &) { ++reads; return redOverBluePng(); });
        bool called = false;
        QCOMPARE(RegionPalette::resolve(key, [] { return QStringLiteral("auto"); }, [&] { called = true; }), RegionPalette::defaultPair());
        QTest::qWait(20);
        QCOMPARE(reads, 0);
        QVERIFY(!called);
    }

    // Two rebuilds before the flag is decoded: one load, only the first caller
    // is told, and from then on the pair comes from the cache.
    void oneLoadPerCode()
    {
        int reads = 0;
        RegionPalette::setFlagSource([&](const QString &iso) {
            ++reads;
            if (iso != QLatin1String("NL"))
                throw AppError(AppError::Kind::Format, QStringLiteral("unexpected code"));
            return redOverBluePng();
        });
        int first = 0;
        int second = 0;
        QCOMPARE(RegionPalette::resolve(QStringLiteral("nl"), {}, [&] { ++first; }), RegionPalette::defaultPair());
        QCOMPARE(RegionPalette::resolve(QStringLiteral(" NL "), {}, [&] { ++second; }), RegionPalette::defaultPair());
        QCOMPARE(first, 0); // never called back from inside resolve
        QVERIFY(RegionPalette::isLoading(QStringLiteral("NL")));
        QTRY_COMPARE(first, 1);
        QCOMPARE(second, 0);
        QCOMPARE(reads, 1);
        QVERIFY(!RegionPalette::isLoading(QStringLiteral("NL")));
        // Rows 0 and 1 are sampled red and blue alike (6 pixels a row, every
        // third), row 2 blue: blue leads.
        const Pair expected = pair(qRgb(23, 23, 232), qRgb(232, 23, 23));
        QCOMPARE(RegionPalette::resolve(QStringLiteral("nl"), {}, [&] { ++second; }), expected);
        QTest::qWait(20);
        QCOMPARE(reads, 1);
        QCOMPARE(second, 0);
    }

    // A failed load stores nothing and calls nobody back; the next resolve
    // tries again.
    void failuresAreRetried_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("source fails") << true;
        QTest::newRow("not an image") << false;
    }
    void failuresAreRetried()
    {
        QFETCH(bool, throws);
        int reads = 0;
        bool fail = true;
        RegionPalette::setFlagSource([&](const QString &) {
            ++reads;
            if (fail && throws)
                throw AppError(AppError::Kind::Format, QStringLiteral("no such file"));
            return fail ? QByteArray("not a png") : redOverBluePng();
        });
        int called = 0;
        RegionPalette::resolve(QStringLiteral("fi"), {}, [&] { ++called; });
        QTRY_VERIFY(!RegionPalette::isLoading(QStringLiteral("FI")));
        QCOMPARE(reads, 1);
        QCOMPARE(called, 0);
        QVERIFY(!RegionPalette::isCached(QStringLiteral("FI")));

        fail = false;
        QCOMPARE(RegionPalette::resolve(QStringLiteral("fi"), {}, [&] { ++called; }), RegionPalette::defaultPair());
        QTRY_COMPARE(called, 1);
        QCOMPARE(reads, 2);
        QVERIFY(RegionPalette::isCached(QStringLiteral("FI")));
    }

    // A flag whose pixels are all transparent gives the default pair, which
    // is cached like any other result.
    void transparentFlagCachesDefault()
    {
        int reads = 0;
        RegionPalette::setFlagSource([&](const QString &) {
            ++reads;
            QImage image(6, 3, QImage::Format_RGBA8888);
            image.fill(Qt::transparent);
            return png(image);
        });
        int called = 0;
        RegionPalette::resolve(QStringLiteral("se"), {}, [&] { ++called; });
        QTRY_COMPARE(called, 1);
        QVERIFY(RegionPalette::isCached(QStringLiteral("SE")));
        QCOMPARE(RegionPalette::resolve(QStringLiteral("se"), {}, {}), RegionPalette::defaultPair());
        QCOMPARE(reads, 1);
    }

    // The flags compiled into the program decode: Germany's is not the default.
    void catalogueFlagLoads()
    {
        int called = 0;
        RegionPalette::resolve(QStringLiteral("ge"), {}, [&] { ++called; });
        QTRY_COMPARE(called, 1);
        const Pair german = RegionPalette::resolve(QStringLiteral("de"), {}, {});
        QVERIFY(german != RegionPalette::defaultPair());
        // Black, red and gold: red is the most saturated colour with the most weight.
        QCOMPARE(german.primary.hue(), 0);
        // A code the catalogue does not know fails and is not cached.
        RegionPalette::resolve(QStringLiteral("eu"), {}, [&] { ++called; });
        QTRY_VERIFY(!RegionPalette::isLoading(QStringLiteral("EU")));
        QVERIFY(!RegionPalette::isCached(QStringLiteral("EU")));
        QCOMPARE(called, 1);
    }

    void catalogueLookup_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("russianName");
        QTest::newRow("Germany") << "DE" << "Germany" << "Германия";
        QTest::newRow("lower case") << "nl" << "Netherlands" << "Нидерланды";
        QTest::newRow("short name") << "BO" << "Bolivia" << "Боливия";
        QTest::newRow("United States") << "US" << "United States" << "Соединённые штаты";
        QTest::newRow("not ISO 3166-1") << "EU" << "" << "";
        QTest::newRow("user-assigned") << "ZZ" << "" << "";
        QTest::newRow("three letters") << "DEU" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void catalogueLookup()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, russianName);
        const std::optional<Country> country = CountryCatalogue::find(code);
        QCOMPARE(country.has_value(), !name.isEmpty());
        if (!country)
            return;
        QCOMPARE(country->isoCode, code.toUpper());
        QCOMPARE(country->displayName(QStringLiteral("en")), name);
        QCOMPARE(country->displayName(QStringLiteral("ru")), russianName);
        QCOMPARE(country->flagUrl(), QUrl(QStringLiteral("qrc:/flags/") + code.toLower() + QStringLiteral(".png")));
    }

    // Every country the catalogue knows has its flag, a 3:2 picture.
    void everyCountryHasAFlag()
    {
        int found = 0;
        for (char a = 'A'; a <= 'Z'; ++a) {
            for (char b = 'A'; b <= 'Z'; ++b) {
                const QString code = QString(QLatin1Char(a)) + QLatin1Char(b);
                const auto country = CountryCatalogue::find(code);
                if (!country)
                    continue;
                ++found;
                const QImage image(country->flagPath());
                QVERIFY2(!image.isNull(), qPrintable(code));
                QCOMPARE(image.width() * 2, image.height() * 3);
                QVERIFY2(!country->russianName.isEmpty(), qPrintable(code));
            }
        }
        QCOMPARE(found, CountryCatalogue::size());
        QVERIFY(found > 200);
    }
};

QTEST_MAIN(TestRegionPalette)
#include "tst_regionpalette.moc"
