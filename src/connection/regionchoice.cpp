#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "core/preferences.h"

// A region chosen in the selector: store it, reload the configuration for it
// and, when the tunnel was up, bring it up again on the new region, with leak
// protection kept in between and retried as the automatic reconnect does
// while the reload or the start fails. A choice made while something runs
// waits for it to end (settling.cpp).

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
    const auto isCurrent = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };

    // Later reads see the new region at once; the file write is not waited for.
    auto write = m_state->prefs().setRegion(regionKey);
    Q_UNUSED(write);
    qCInfo(lcConnection).noquote() << QStringLiteral("Region selected: ") + regionKey;
    setStage(TunnelStage::Exiting);

    bool loaded = true;
    try {
        co_await getConfig(true);
    } catch (const std::exception &) {
        // getConfig has set noConnection and put the error into the tips.
        loaded = false;
    }
    if (!self || !isAttached())
        co_return;
    if (loaded)
        Q_EMIT rebuildRequested();
    if (!wasConnected || !isCurrent())
        co_return;
    if (loaded)
        co_await connectVpn(true);
    if (self)
        retryReconnect(isCurrent, QStringLiteral("Region change: the tunnel did not come up on the new region; retrying"));
}
