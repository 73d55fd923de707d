#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace Localization {

// The language subtag of a locale name ("iw_IL", "de-DE", "ru"), with a
// deprecated subtag replaced by its preferred value ("iw" -> "he",
// "mo" -> "ro"), lower-cased. Empty for an empty or unusable name.
QString canonicalLanguage(const QString &localeName);

// The interface language for the system's preferred languages, in order:
// the first that is English or Russian, English when none is.
QString chooseUiLanguage(const QStringList &preferredLocales);

// Whether `name` names a locale Qt knows ("ru", "de_DE", "en-US").
bool isLocaleName(const QString &name);

// The locale the client acts in for one run.
struct LocaleChoice {
    QString uiLanguage; // the interface's texts: "en" or "ru"
    QString lang;       // the language code (ninja-mode tokens, the ninja tip)
    QString localeName; // dates and numbers, and the locale sent to the service
};

// Without `requested` the system stands: the texts follow its preferred
// languages, `lang` its first one, and the locale name is the system's,
// unchanged. A requested locale ("ru", "de_DE") replaces all three, so that
// `--lang ru` on an English system is Russian throughout.
LocaleChoice chooseLocale(const QString &requested, const QStringList &systemPreferred, const QString &systemLocaleName);

// chooseLocale with this system's preferred languages and locale name.
LocaleChoice currentLocale(const QString &requested);

// Makes the choice's locale the default of Qt's and ICU's date and number
// formatting.
void applyLocale(const LocaleChoice &choice);

// Installs the Russian texts when `language` is "ru": Qt's own (the
// built-in controls and dialogs) and then the program's, which win where
// both have a text. Returns the program's translator (owned by `app`), or
// nullptr for English or when the build lacks it.
QTranslator *installTranslator(QCoreApplication *app, const QString &language);

} // namespace Localization
