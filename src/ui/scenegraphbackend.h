#pragma once

// Picks Qt Quick's software renderer on machines whose OpenGL is itself a
// software rasteriser (virtual machines, remote sessions, no GPU): there the
// software renderer repaints only what changed, which keeps the idle client
// cheap. Call before the first window exists. QT_QUICK_BACKEND still wins.
void chooseSceneGraphBackend();
