#pragma once

#include "core/tunnelstage.h"

#include <QString>

// The word after the product name in the home header ("is working").
QString getStatusText(TunnelStage stage);
