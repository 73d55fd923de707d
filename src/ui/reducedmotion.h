#pragma once

#include <functional>

class QObject;

// Whether the user asked the system for fewer animations. Qt 6.4 has no
// portable setting for it, so this reads TOVRA_REDUCED_MOTION ("1"/"true"
// on, "0"/"false" off) first, then the desktop's own switch where we know
// it: on Windows the "client area animation" system parameter. Elsewhere
// it answers false.
bool systemPrefersReducedMotion();

// The desktop's own switch alone (one file per platform).
bool desktopTurnsAnimationsOff();

// Calls `onChange` whenever the desktop says its animation switch may have
// changed, for as long as `owner` lives. Where the desktop tells nothing,
// it does nothing.
void watchDesktopAnimationSetting(QObject *owner, std::function<void()> onChange);
