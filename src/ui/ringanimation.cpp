/*
 * Decides from plain flags whether the rings are shown and whether they turn.
 */
#include "ringanimation.h"

bool shouldAnimateRings(const RingConditions &c)
{
    return ringsVisible(c.canToggle, c.isConnected) && c.appActive && !c.covered && !c.reducedMotion;
}

bool ringsVisible(bool canToggle, bool isConnected)
{
    return canToggle && !isConnected;
}
