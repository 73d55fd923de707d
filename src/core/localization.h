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

// The system's own language code (`lang`): the first preferred locale's
// canonical language. TOVRA_LANG overrides it for testers.
QString systemLanguage();

// The interface language for this run: `override` when it is "en" or "ru",
// otherwise chosen from the system's preferred languages (TOVRA_LANG counts
// as the first preferred language).
QString uiLanguage(const QString &override = {});

// Installs the compiled Russian texts when `language` is "ru". Returns the
// translator (owned by `app`), or nullptr for English.
QTranslator *installTranslator(QCoreApplication *app, const QString &language);

} // namespace Localization
