#include "reducedmotion.h"

// No desktop switch we read here; TOVRA_REDUCED_MOTION still applies.
bool desktopTurnsAnimationsOff()
{
    return false;
}

void watchDesktopAnimationSetting(QObject *, std::function<void()>)
{
}
