#pragma once

#include <QObject>

// The tunnel's stages, in the tunnel service's fixed order; code compares
// positions in it, so the order must not change.
namespace Tunnel {
Q_NAMESPACE

enum class Stage {
    Connected,
    Connecting,
    Disconnecting,
    Disconnected,
    WaitingConnection,
    Authenticating,
    Reconnect,
    NoConnection,
    Preparing,
    Denied,
    Exiting,
};
Q_ENUM_NS(Stage)

// The stage's name as the diagnostics write it ("connected", "noConnection").
QString stageName(Stage stage);

} // namespace Tunnel

using TunnelStage = Tunnel::Stage;
