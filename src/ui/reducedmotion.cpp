/*
 * Lets the environment variable decide alone when it is set, any unlisted value counting as no,
 * and otherwise asks the desktop.
 */
#include "reducedmotion.h"

#include <QByteArray>
#include <QtGlobal>

bool systemPrefersReducedMotion()
{
    if (qEnvironmentVariableIsSet("TOVRA_REDUCED_MOTION")) {
        const QByteArray value = qgetenv("TOVRA_REDUCED_MOTION").trimmed().toLower();
        return value == "1" || value == "true" || value == "on" || value == "yes";
    }
    return desktopTurnsAnimationsOff();
}
