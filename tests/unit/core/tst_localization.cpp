#include "core/localization.h"

#include <QTest>

class TestLocalization : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void canonicalLanguage_data();
    void canonicalLanguage();
    void uiLanguage_data();
    void uiLanguage();
    void overrides();
};

void TestLocalization::canonicalLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("iw") << "iw" << "he";
    QTest::newRow("iw_IL") << "iw_IL" << "he";
    QTest::newRow("in") << "in-ID" << "id";
    QTest::newRow("ji") << "ji" << "yi";
    QTest::newRow("jw") << "jw" << "jv";
    QTest::newRow("mo") << "mo" << "ro";
    QTest::newRow("de") << "de_DE" << "de";
    QTest::newRow("ru") << "ru_RU.UTF-8" << "ru";
    QTest::newRow("upper case") << "RU" << "ru";
    QTest::newRow("empty") << "" << "";
}

void TestLocalization::canonicalLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(Localization::canonicalLanguage(locale), expected);
}

void TestLocalization::uiLanguage_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("German only: English") << QStringList{"de-DE"} << "en";
    QTest::newRow("Russian") << QStringList{"ru-RU", "en-US"} << "ru";
    QTest::newRow("German then Russian") << QStringList{"de-DE", "ru-RU"} << "ru";
    QTest::newRow("nothing") << QStringList{} << "en";
    QTest::newRow("Hebrew by its old code") << QStringList{"iw"} << "en";
}

void TestLocalization::uiLanguage()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    QCOMPARE(Localization::chooseUiLanguage(preferred), expected);
}

void TestLocalization::overrides()
{
    QCOMPARE(Localization::uiLanguage(QStringLiteral("ru")), QStringLiteral("ru"));
    QCOMPARE(Localization::uiLanguage(QStringLiteral("en")), QStringLiteral("en"));
    qputenv("TOVRA_LANG", "ru_RU");
    QCOMPARE(Localization::systemLanguage(), QStringLiteral("ru"));
    QCOMPARE(Localization::uiLanguage(), QStringLiteral("ru"));
    qputenv("TOVRA_LANG", "de");
    QCOMPARE(Localization::systemLanguage(), QStringLiteral("de"));
    qunsetenv("TOVRA_LANG");
}

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
