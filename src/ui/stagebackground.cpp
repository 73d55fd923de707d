/*
 * Maps a tunnel stage to a fixed gradient with one stop per colour; a stage without a case of its
 * own, such as Connecting, gets the grey one.
 */
#include "stagebackground.h"

StageGradient backgroundForStage(TunnelStage stage)
{
    switch (stage) {
    case TunnelStage::Connected:
        return {{QColor(0x18, 0x18, 0x1E), QColor(0x14, 0x66, 0x4E)}, {0.0, 1.0}};
    case TunnelStage::NoConnection:
        return {{QColor(0x18, 0x18, 0x1E), QColor(0x9A, 0x26, 0x35), QColor(0xE7, 0x2E, 0x44)}, {0.2, 0.7, 1.0}};
    default:
        return {{QColor(0x1C, 0x1C, 0x1C), QColor(0x30, 0x30, 0x30), QColor(0x58, 0x58, 0x58)}, {0.2, 0.7, 1.0}};
    }
}
