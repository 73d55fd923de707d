#include "connectioncontroller.h"

#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"

// What waits for the controller to come to rest: a region choice or a
// settings reconnect asked for while something ran, and leak protection that
// outlived its tunnel. Leak protection stays in force across a rebuild, a
// reconnect and a tunnel that died, all of which retry until the tunnel is
// back; once nothing runs, no retry is pending and no tunnel is up or coming
// up (the user's own fresh connect failed, the subscription ended, the
// service came back with no tunnel wanted), nothing would ever lift it but
// the user's next disconnect, so it goes (the screen then says
// "disconnected" and the network agrees).

ConnectionController::ReconnectScope::ReconnectScope(ConnectionController *controller)
    : m_controller(controller)
{
    ++m_controller->m_reconnectsRunning;
}

ConnectionController::ReconnectScope::~ReconnectScope()
{
    if (!m_controller)
        return;
    --m_controller->m_reconnectsRunning;
    m_controller->scheduleSettle();
}

void ConnectionController::scheduleSettle()
{
    if (m_settleScheduled)
        return;
    m_settleScheduled = true;
    // From a fresh event-loop turn: never inside the emission or the step
    // that ended the operation.
    QTimer::singleShot(0, this, [this] {
        m_settleScheduled = false;
        settle();
    });
}

void ConnectionController::settle()
{
    if (!isAttached() || m_isInitializing || m_quitting || !isIdle())
        return;
    const TunnelStage stage = m_state->vpnState();
    if (stage == TunnelStage::Connecting || stage == TunnelStage::Disconnecting)
        return; // the stage events end this; they settle again
    if (m_pendingRegion) {
        const QString region = *std::exchange(m_pendingRegion, std::nullopt);
        qCInfo(lcConnection).noquote() << QStringLiteral("Applying the region chosen meanwhile: ") + region;
        onRegionSelected(region);
        if (!isIdle())
            return;
    }
    if (m_state->vpnReconnectRequest() != s_handledReconnectRequest) {
        reconnectForSettings();
        if (!isIdle())
            return;
    }
    if (m_tunnel && m_tunnel->isProtecting() && !m_serviceGone && !m_reconnectTimer && m_state->vpnState() != TunnelStage::Connected)
        liftStrayProtection();
}

QCoro::Task<> ConnectionController::liftStrayProtection()
{
    qCInfo(lcConnection) << "Leak protection is in force without a tunnel and none is coming: lifting it";
    QPointer<ConnectionController> self(this);
    const int busyOwner = claimBusy();
    try {
        co_await Async::withTimeout(m_tunnel->stop(TunnelStopMode::LiftProtection), m_state->timings().tunnelStop,
                                    QStringLiteral("Tunnel stop timed out"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to lift leak protection: ") + AppError::from(error).text();
    }
    if (self)
        releaseBusy(busyOwner);
}
