#pragma once

#include "tunnel/tunnelstage.h"

#include <QString>

// The word after the product name in the home header ("is working").
QString getStatusText(TunnelStage stage);
