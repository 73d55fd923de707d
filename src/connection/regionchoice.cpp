#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/logging.h"
#include "core/preferences.h"

// A region chosen in the selector: store it, reload the configuration for it
// and, when the tunnel was up, bring it up again on the new region.

void ConnectionController::selectRegion(const QString &regionKey)
{
    onRegionSelected(regionKey);
}

QCoro::Task<> ConnectionController::onRegionSelected(QString regionKey)
{
    if (!isAttached() || m_isBusy || m_isAutoReconnecting)
        co_return;
    if (regionKey == m_state->prefs().region())
        co_return;

    QPointer<ConnectionController> self(this);
    const bool wasConnected = m_state->vpnState() == TunnelStage::Connected;
    if (wasConnected) {
        co_await disconnectVpn();
        if (!self || !isAttached())
            co_return;
    }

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
    if (wasConnected)
        co_await connectVpn();
}
