#pragma once

// Whether the user asked the system for fewer animations. Qt 6.4 has no
// portable setting for it, so this reads TOVRA_REDUCED_MOTION ("1"/"true"
// on, "0"/"false" off) first, then the desktop's own switch where we know
// it: on Windows the "client area animation" system parameter. Elsewhere
// it answers false.
bool systemPrefersReducedMotion();

// The desktop's own switch alone (one file per platform).
bool desktopTurnsAnimationsOff();
