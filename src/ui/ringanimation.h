#pragma once

// When the power button's rings turn: the button is ready to connect, the
// app is in the foreground, the home page is not covered by another page and
// the system does not ask for reduced motion.
struct RingConditions {
    bool canToggle = false;
    bool isConnected = false;
    bool appActive = true;
    bool covered = false;
    bool reducedMotion = false;
};

bool shouldAnimateRings(const RingConditions &conditions);

// Whether the rings are shown at all (they may be shown yet still).
bool ringsVisible(bool canToggle, bool isConnected);
