/*
 * Decides which language and locale the client runs in and applies the decision. System or
 * requested names are first reduced to a bare language code, from which the interface language is
 * chosen; the result travels as a LocaleChoice. The choosing functions change nothing, while
 * applyLocale and installTranslator alter process-wide defaults of Qt and ICU.
 */
#include "localization.h"

#include "logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <unicode/locid.h>

namespace Localization {

QString canonicalLanguage(const QString &localeName)
{
    QString name = localeName.trimmed();
    // Both spellings are brought to underscores, which the fallback below splits on.
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const int dot = name.indexOf(QLatin1Char('.')); // "ru_RU.UTF-8"
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return {};
    icu::Locale locale(name.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    locale.canonicalize(status);
    // When ICU cannot canonicalize the name, the part before the first underscore serves: "xx_YY"
    // gives "xx".
    if (U_FAILURE(status) || locale.isBogus())
        return name.section(QLatin1Char('_'), 0, 0).toLower();
    return QString::fromLatin1(locale.getLanguage()).toLower();
}

QString chooseUiLanguage(const QStringList &preferredLocales)
{
    for (const QString &locale : preferredLocales) {
        // Comparing the bare code lets "en-GB" and "en_US.UTF-8" both count as English.
        const QString language = canonicalLanguage(locale);
        if (language == QLatin1String("en") || language == QLatin1String("ru"))
            return language;
    }
    return QStringLiteral("en");
}

bool isLocaleName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // Surrounding spaces are refused, not trimmed away, since the caller goes on using the name as
    // it wrote it.
    if (trimmed.isEmpty() || trimmed != name)
        return false;
    const QLocale locale(name);
    // QLocale falls back to the C locale for a name it does not know, so C means "unknown"; the
    // name "C" itself is refused as well.
    return locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage;
}

LocaleChoice chooseLocale(const QString &requested, const QStringList &systemPreferred, const QString &systemLocaleName)
{
    if (requested.isEmpty()) {
        // The two languages can differ: with "de-DE", "ru-RU" preferred, the texts are "ru" but
        // lang is "de". An empty list gives English texts and an empty lang.
        return {chooseUiLanguage(systemPreferred), systemPreferred.isEmpty() ? QString() : canonicalLanguage(systemPreferred.constFirst()),
                systemLocaleName};
    }
    const QLocale locale(requested);
    // The requested name is the whole list, so "de_DE" gives English texts, lang "de" and locale
    // name "de_DE". QLocale fills in a missing territory: "ru" becomes "ru_RU".
    return {chooseUiLanguage({requested}), canonicalLanguage(requested), locale.name()};
}

LocaleChoice currentLocale(const QString &requested)
{
    const QLocale system = QLocale::system();
    return chooseLocale(requested, system.uiLanguages(), system.name());
}

void applyLocale(const LocaleChoice &choice)
{
    // An empty name leaves the defaults of both libraries as they are.
    if (choice.localeName.isEmpty())
        return;
    // Affects QLocale objects default-constructed from here on, so call this before such objects
    // are made.
    QLocale::setDefault(QLocale(choice.localeName));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(choice.localeName.toLatin1().constData()), status);
    if (U_FAILURE(status))
        qCWarning(lcApp) << "Cannot set the formatting locale:" << choice.localeName;
}

namespace {

// Qt's own Russian texts of one module ("qtbase", "qtdeclarative").
void installQtTranslation(QCoreApplication *app, const QString &module)
{
    auto *translator = new QTranslator(app);
    // A missing Qt catalogue is only noted: those controls stay untranslated and the start goes
    // on.
    if (!translator->load(module + QStringLiteral("_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCInfo(lcApp) << "Qt's Russian translation is not installed:" << module;
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

} // namespace

QTranslator *installTranslator(QCoreApplication *app, const QString &language)
{
    // The source texts serve every other language, so no translator is needed.
    if (language != QLatin1String("ru"))
        return nullptr;
    // Installed last, searched first: the program's texts win.
    installQtTranslation(app, QStringLiteral("qtbase"));
    installQtTranslation(app, QStringLiteral("qtdeclarative"));
    auto *translator = new QTranslator(app);
    // Loaded from the resources built into the program, not from disk. On failure the Qt
    // translators installed above stay in place.
    if (!translator->load(QStringLiteral(":/i18n/tovra_ru.qm"))) {
        qCWarning(lcApp) << "Russian translation is missing from the build";
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace Localization
