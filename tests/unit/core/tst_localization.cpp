/*
 * Checks how the program picks its language and locale from a requested name, the user's ordered
 * preferences and the system's locale name. The choice has three separate results: the language of
 * the texts, the language code and the full locale name, which may differ from one another. Tables
 * cover the choosing functions, which just return values, while the last two tests apply a choice
 * and so change state of the whole process, such as the default locale and the installed
 * translators.
 */
#include "core/localization.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTest>
#include <QTranslator>

#include <unicode/locid.h>

class TestLocalization : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void canonicalLanguage_data();
    void canonicalLanguage();
    void uiLanguage_data();
    void uiLanguage();
    void chooseLocale_data();
    void chooseLocale();
    void isLocaleName_data();
    void isLocaleName();
    void appliedLocaleFormatsDates();
    void russianIncludesQtsOwnTexts();
};

void TestLocalization::canonicalLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // Withdrawn language codes are replaced by their present ones, so a system that still reports
    // iw is treated like one that reports he.
    QTest::newRow("iw") << "iw" << "he";
    QTest::newRow("iw_IL") << "iw_IL" << "he";
    QTest::newRow("in") << "in-ID" << "id";
    QTest::newRow("ji") << "ji" << "yi";
    QTest::newRow("jw") << "jw" << "jv";
    QTest::newRow("mo") << "mo" << "ro";
    QTest::newRow("de") << "de_DE" << "de";
    // Territory and character set are cut off, with an underscore or a hyphen as the separator;
    // just the language part is kept, in lower case.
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
    // The list is walked in order and the first language that has texts wins: German has none, so
    // Russian is taken, although it comes second. If no entry fits, or the list is empty, the
    // result is English.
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

void TestLocalization::chooseLocale_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("systemName");
    QTest::addColumn<QString>("ui");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("localeName");

    // Without a request the system stands, its locale name unchanged.
    QTest::newRow("English system") << "" << QStringList{"en-US"} << "en_US" << "en" << "en" << "en_US";
    // The three results part here: the texts are Russian, the first preference that has them,
    // while the language code and the dates stay German.
    QTest::newRow("German system") << "" << QStringList{"de-DE", "ru-RU"} << "de_DE" << "ru" << "de" << "de_DE";
    // The language code is brought up to date, but the locale name is passed on exactly as the
    // system gave it.
    QTest::newRow("old Hebrew code") << "" << QStringList{"iw-IL"} << "iw_IL" << "en" << "he" << "iw_IL";
    QTest::newRow("no preferences") << "" << QStringList{} << "C" << "en" << "" << "C";
    // A request replaces the whole locale.
    QTest::newRow("ru on an English system") << "ru" << QStringList{"en-US"} << "en_US" << "ru" << "ru" << "ru_RU";
    // A bare language is completed with a territory, en to en_US and ru to ru_RU, and neither the
    // Russian preference nor the system name has a say any more.
    QTest::newRow("en on a Russian system") << "en" << QStringList{"ru-RU"} << "ru_RU" << "en" << "en" << "en_US";
    QTest::newRow("German requested") << "de_DE" << QStringList{"ru-RU"} << "ru_RU" << "en" << "de" << "de_DE";
    // The hyphen form is accepted, but the resulting locale name has an underscore.
    QTest::newRow("with a hyphen") << "ru-RU" << QStringList{"en-US"} << "en_US" << "ru" << "ru" << "ru_RU";
}

void TestLocalization::chooseLocale()
{
    QFETCH(QString, requested);
    QFETCH(QStringList, preferred);
    QFETCH(QString, systemName);
    QFETCH(QString, ui);
    QFETCH(QString, lang);
    QFETCH(QString, localeName);
    const Localization::LocaleChoice choice = Localization::chooseLocale(requested, preferred, systemName);
    QCOMPARE(choice.uiLanguage, ui);
    QCOMPARE(choice.lang, lang);
    QCOMPARE(choice.localeName, localeName);
}

void TestLocalization::isLocaleName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ru") << "ru" << true;
    QTest::newRow("de_DE") << "de_DE" << true;
    QTest::newRow("en-US") << "en-US" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a word") << "russian" << false;
    // QLocale knows a locale named C, but it stands for no language, so it is not accepted as a
    // request.
    QTest::newRow("C") << "C" << false;
    QTest::newRow("blank around") << " ru" << false;
}

void TestLocalization::isLocaleName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Localization::isLocaleName(name), valid);
}

void TestLocalization::appliedLocaleFormatsDates()
{
    // A copy of the current default, taken before applyLocale() replaces it.
    const QLocale before;
    Localization::applyLocale(Localization::chooseLocale(QStringLiteral("ru"), {QStringLiteral("en-US")}, QStringLiteral("en_US")));
    QCOMPARE(QLocale().name(), QStringLiteral("ru_RU"));
    // Next to a day number Russian needs the genitive of the month, "января" rather than "январь",
    // so this also shows that real Russian locale data is in use.
    QCOMPARE(QLocale().toString(QDate(2026, 1, 5), QStringLiteral("d MMMM")), QStringLiteral("5 января"));
    // ICU keeps a default locale of its own, apart from Qt's, and both have to be set or the two
    // libraries would format differently.
    QCOMPARE(QString::fromLatin1(icu::Locale::getDefault().getName()), QStringLiteral("ru_RU"));
    QLocale::setDefault(before);
}

void TestLocalization::russianIncludesQtsOwnTexts()
{
    // With no translator installed the source text comes back, which proves that the Russian text
    // further down comes from installTranslator().
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    QTranslator *own = Localization::installTranslator(QCoreApplication::instance(), QStringLiteral("ru"));
    QVERIFY(own);
    // The standard buttons of the built-in dialogs.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    // The program's own texts are there as well.
    QCOMPARE(QCoreApplication::translate("ErrorMessage", "Error"), QStringLiteral("Ошибка"));
    // The source texts are English already, so there is nothing to install and the result is null.
    QCOMPARE(Localization::installTranslator(QCoreApplication::instance(), QStringLiteral("en")), nullptr);
}

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
