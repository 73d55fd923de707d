#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/logging.h"

// The tunnel service going away (a crash, a restart) and coming back. A
// tunnel that was up, or on its way up, when the service went is brought up
// again through the automatic reconnect, under its guards and generation: a
// connect or disconnect by the user in between cancels that.

void ConnectionController::onServiceLost()
{
    if (!isAttached())
        return;
    m_serviceGone = true;
    const TunnelStage stage = m_state->vpnState();
    m_resumeWhenServiceReturns = stage == TunnelStage::Connected || stage == TunnelStage::Connecting || m_isAutoReconnecting || m_reconnectTimer;
    m_generationWhenServiceLost = m_connectGeneration;
    qCWarning(lcConnection).noquote() << QStringLiteral("The tunnel service went away")
            + (m_resumeWhenServiceReturns ? QStringLiteral("; the tunnel comes back up when it returns") : QString());
}

void ConnectionController::onServiceReturned()
{
    if (!isAttached())
        return;
    m_serviceGone = false;
    const bool resume = std::exchange(m_resumeWhenServiceReturns, false) && m_connectGeneration == m_generationWhenServiceLost;
    if (resume && m_state->vpnState() != TunnelStage::Connected) {
        autoReconnect(QStringLiteral("The tunnel service is back; bringing the tunnel up again"));
        return;
    }
    qCInfo(lcConnection) << "The tunnel service is back";
    scheduleSettle();
}
