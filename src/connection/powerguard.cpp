/*
 * Tests the reconnect flag first, then the stage.
 */
#include "powerguard.h"

bool powerToggleAllowed(TunnelStage stage, bool isAutoReconnecting)
{
    // Early in a reconnect the stage can still read Connected.
    if (isAutoReconnecting)
        return false;
    switch (stage) {
    case TunnelStage::Connected:
    case TunnelStage::Disconnected:
    case TunnelStage::WaitingConnection:
    case TunnelStage::NoConnection:
        return true;
    // Refuses Connecting, Disconnecting and Exiting, among others.
    default:
        return false;
    }
}
