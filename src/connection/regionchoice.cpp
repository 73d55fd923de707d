#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "core/preferences.h"

// A region chosen in the selector: store it, reload the configuration for it
// and, when the tunnel was up, bring it up again on the new region, with leak
// protection kept in between. A choice made while something runs waits for
// it to end (settling.cpp).

void ConnectionController::selectRegion(const QString &regionKey)
{
    onRegionSelected(regionKey);
}

QCoro::Task<> ConnectionController::onRegionSelected(QString regionKey)
{
    if (!isAttached())
        co_return;
    const TunnelStage stage = m_state->vpnState();
    if (!isIdle() || stage == TunnelStage::Connecting || stage == TunnelStage::Disconnecting) {
        qCInfo(lcConnection).noquote() << QStringLiteral("Region chosen while the connection changes; applied once it is done: ") + regionKey;
        m_pendingRegion = regionKey;
        co_return;
    }
    if (regionKey == m_state->prefs().region())
        co_return;

    ReconnectScope running(this);
    QPointer<ConnectionController> self(this);
    const bool wasConnected = stage == TunnelStage::Connected;
    if (wasConnected) {
        co_await disconnectFor(DisconnectKind::Reconnect);
        if (!self || !isAttached())
            co_return;
    }
    // A connect or disconnect by the user from here on takes over.
    const int generation = m_connectGeneration;

    // Later reads see the new region at once; the file write is not waited for.
    auto write = m_state->prefs().setRegion(regionKey);
    Q_UNUSED(write);
    qCInfo(lcConnection).noquote() << QStringLiteral("Region selected: ") + regionKey;
    setStage(TunnelStage::Exiting);

    try {
        co_await getConfig(true);
    } catch (const std::exception &) {
        // getConfig has set noConnection and put the error into the tips.
        co_return;
    }
    if (!self || !isAttached())
        co_return;
    Q_EMIT rebuildRequested();
    if (wasConnected && m_connectGeneration == generation)
        co_await connectVpn();
}
