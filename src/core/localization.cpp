#include "localization.h"

#include "logging.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <unicode/locid.h>

namespace Localization {

QString canonicalLanguage(const QString &localeName)
{
    QString name = localeName.trimmed();
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const int dot = name.indexOf(QLatin1Char('.')); // "ru_RU.UTF-8"
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return {};
    icu::Locale locale(name.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    locale.canonicalize(status);
    if (U_FAILURE(status) || locale.isBogus())
        return name.section(QLatin1Char('_'), 0, 0).toLower();
    return QString::fromLatin1(locale.getLanguage()).toLower();
}

QString chooseUiLanguage(const QStringList &preferredLocales)
{
    for (const QString &locale : preferredLocales) {
        const QString language = canonicalLanguage(locale);
        if (language == QLatin1String("en") || language == QLatin1String("ru"))
            return language;
    }
    return QStringLiteral("en");
}

namespace {

QStringList preferredLocales()
{
    QStringList locales = QLocale::system().uiLanguages();
    const QString forced = qEnvironmentVariable("TOVRA_LANG");
    if (!forced.isEmpty())
        locales.prepend(forced);
    return locales;
}

} // namespace

QString systemLanguage()
{
    const QStringList locales = preferredLocales();
    return locales.isEmpty() ? QString() : canonicalLanguage(locales.first());
}

QString uiLanguage(const QString &override)
{
    const QString forced = canonicalLanguage(override);
    if (forced == QLatin1String("en") || forced == QLatin1String("ru"))
        return forced;
    return chooseUiLanguage(preferredLocales());
}

QTranslator *installTranslator(QCoreApplication *app, const QString &language)
{
    if (language != QLatin1String("ru"))
        return nullptr;
    auto *translator = new QTranslator(app);
    if (!translator->load(QStringLiteral(":/i18n/tovra_ru.qm"))) {
        qCWarning(lcApp) << "Russian translation is missing from the build";
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace Localization
