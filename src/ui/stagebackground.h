#pragma once

#include "core/tunnelstage.h"

#include <QColor>
#include <QList>

// The page background for a tunnel stage: a top-to-bottom gradient, green
// while the tunnel works, red when it failed, grey otherwise.
struct StageGradient {
    QList<QColor> colors;
    QList<qreal> stops;
};

StageGradient backgroundForStage(TunnelStage stage);
