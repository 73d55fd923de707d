#pragma once

#include "core/tunnelstage.h"

// Whether a user's connect or disconnect may start now: the power button's
// rule, shared by the Enter key and tovractl. The tunnel must be in a
// settled stage (connected, disconnected, waiting for a connection, or
// without one) and no automatic reconnect may run; the controller applies
// its own busy guard on top.
bool powerToggleAllowed(TunnelStage stage, bool isAutoReconnecting);
