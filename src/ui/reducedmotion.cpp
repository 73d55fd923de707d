#include "reducedmotion.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool systemPrefersReducedMotion()
{
    if (qEnvironmentVariableIsSet("TOVRA_REDUCED_MOTION")) {
        const QByteArray value = qgetenv("TOVRA_REDUCED_MOTION").trimmed().toLower();
        return value == "1" || value == "true" || value == "on" || value == "yes";
    }
#ifdef Q_OS_WIN
    BOOL animations = TRUE;
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return !animations;
#endif
    return false;
}
