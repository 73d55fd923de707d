#include "connectioncontroller.h"

#include "connection/vpnhealthmonitor.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"
#include "tunnel/tunnelservice.h"

#include <QDeadlineTimer>

// The watchdog of a connected tunnel, the automatic reconnect it hands over
// to after three failed checks, and the reconnect the settings ask for.

int ConnectionController::s_handledReconnectRequest = 0;

int ConnectionController::handledReconnectRequest()
{
    return s_handledReconnectRequest;
}

bool ConnectionController::isWatchdogRunning() const
{
    return m_healthMonitor && m_healthMonitor->isRunning();
}

VpnHealthMonitor &ConnectionController::healthMonitor()
{
    if (!m_healthMonitor) {
        m_healthMonitor = std::make_unique<VpnHealthMonitor>(
            [this] { return isAttached() && !m_isBusy && !m_isAutoReconnecting && m_state->vpnState() == TunnelStage::Connected; },
            [this] { return checkConnectionHealth(); },
            [this] { return autoReconnect(QStringLiteral("VPN health checks failed; reconnecting...")); },
            [](int failures) { qCWarning(lcHealth).noquote() << QStringLiteral("VPN health check failed (%1/3)").arg(failures); },
            m_state->timings().healthInterval, 3);
    }
    return *m_healthMonitor;
}

void ConnectionController::startWatchdog()
{
    healthMonitor().start();
}

void ConnectionController::stopWatchdog()
{
    if (m_healthMonitor)
        m_healthMonitor->stop();
}

void ConnectionController::cancelAutoReconnect()
{
    // The new generation turns isCurrent false in a running autoReconnect(), which then skips its
    // remaining steps; the reset drops a retry that has not fired yet.
    ++m_connectGeneration;
    m_reconnectTimer.reset();
}

QCoro::Task<bool> ConnectionController::checkConnectionHealth()
{
    QPointer<ConnectionController> self(this);
    const auto server = m_state->config().firstDnsServer();
    const auto limit = m_state->timings().healthProbe;
    // Copied before the wait because the controller may be gone when the DNS probe returns.
    const ProbeTargets targets = m_probeTargets;
    if (co_await VpnHealthProbe::dns(server, targets, limit))
        co_return true;
    // TCP is the second opinion: a failed DNS probe alone is no failure. The state is read again
    // since it may have changed during the wait.
    if (self && isAttached() && !m_isBusy && !m_isAutoReconnecting && m_state->vpnState() == TunnelStage::Connected)
        co_return co_await VpnHealthProbe::tcp(targets, limit);
    // A failure seen while the connection is changing does not count.
    co_return true;
}

QCoro::Task<> ConnectionController::autoReconnect(QString reason)
{
    if (!isAttached() || m_isBusy || m_isAutoReconnecting)
        co_return;
    m_reconnectTimer.reset();
    const int generation = m_connectGeneration;
    QPointer<ConnectionController> self(this);
    const auto isCurrent = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };

    setAutoReconnecting(true);
    stopWatchdog();
    qCWarning(lcConnection).noquote() << reason;

    std::optional<AppError> failure;
    try {
        co_await disconnectVpn(true);
        bool stopped = true;
        if (isCurrent())
            stopped = co_await waitForTunnelStopped(isCurrent);
        if (!stopped) {
            failure = AppError::state(QStringLiteral("Tunnel did not stop in time"));
        } else {
            if (isCurrent()) {
                setStage(TunnelStage::Exiting);
                co_await getConfig(true, isCurrent);
            }
            if (isCurrent())
                co_await connectVpn(true);
        }
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Auto-reconnect failed: ") + failure->text();
        if (isCurrent())
            setStage(TunnelStage::NoConnection);
    }
    setAutoReconnecting(false);
    if (isCurrent()) {
        if (m_state->vpnState() == TunnelStage::Connected)
            startWatchdog();
        else if (m_state->isPurchased())
            scheduleReconnect(isCurrent, reason);
    }
    // No retry to come and no tunnel: the protection kept for the rebuild
    // goes (see settling.cpp).
    scheduleSettle();
}

bool ConnectionController::wentDownByItself(TunnelStage before, TunnelStage now) const
{
    // Nothing of ours runs, so nobody here asked for it; the service going
    // away is followed by its return instead, and a subscription that ended
    // brings nothing back.
    return before == TunnelStage::Connected && now != TunnelStage::Connected && now != TunnelStage::Connecting && isIdle()
        && !m_quitting && !m_serviceGone && m_state->isPurchased();
}

void ConnectionController::rebuildLostTunnel()
{
    const int generation = m_connectGeneration;
    QPointer<ConnectionController> self(this);
    const auto isCurrent = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };
    // From the next event-loop turn, so that the stage the service reported
    // is shown first; the pending retry keeps the block from being lifted
    // meanwhile, and a connect or disconnect by the user cancels it.
    scheduleReconnect(isCurrent, QStringLiteral("The tunnel went down by itself; reconnecting..."), std::chrono::milliseconds(0));
}

void ConnectionController::scheduleReconnect(std::function<bool()> isCurrent, QString reason, std::optional<std::chrono::milliseconds> delay)
{
    m_reconnectTimer = std::make_unique<QTimer>();
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_reconnectTimer.get(), &QTimer::timeout, this, [this, isCurrent, reason] {
        // Drop the timer after this signal has been delivered.
        QTimer *fired = m_reconnectTimer.release();
        fired->deleteLater();
        if (isCurrent() && m_state->vpnState() != TunnelStage::Connected)
            autoReconnect(reason);
        else
            scheduleSettle();
    });
    m_reconnectTimer->start(delay.value_or(m_state->timings().reconnectRetry));
}

QCoro::Task<std::optional<TunnelStage>> ConnectionController::queryStage()
{
    try {
        co_return co_await Async::withTimeout(m_tunnel->currentStage(), m_state->timings().stageQuery, QStringLiteral("Stage query timed out"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to get plugin stage while waiting for stop: ") + AppError::from(error).text();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ConnectionController::waitForTunnelStopped(std::function<bool()> shouldContinue)
{
    QPointer<ConnectionController> self(this);
    QDeadlineTimer deadline(m_state->timings().stopWaitLimit);
    while (!deadline.hasExpired() && self && isAttached()) {
        if (shouldContinue && !shouldContinue())
            co_return false;
        const std::optional<TunnelStage> stage = co_await queryStage();
        // One failed query ends the wait as "not stopped"; it is not retried until the deadline.
        if (!self || !stage)
            co_return false;
        if (*stage == TunnelStage::Disconnected) {
            co_await Async::delay(m_state->timings().stopSettle);
            co_return true;
        }
        co_await Async::delay(m_state->timings().stopPollInterval);
    }
    co_return false;
}

QCoro::Task<> ConnectionController::reconnectForSettings()
{
    // While something runs, or the tunnel is on its way up or down, the
    // request waits: it is applied once that has ended (settle), or met by a
    // connect that reads the settings after it was made.
    const TunnelStage stage = m_state->vpnState();
    if (!isIdle() || stage == TunnelStage::Connecting || stage == TunnelStage::Disconnecting) {
        qCDebug(lcConnection) << "Settings reconnect: waiting for the running operation";
        co_return;
    }
    s_handledReconnectRequest = m_state->vpnReconnectRequest();
    if (stage != TunnelStage::Connected)
        co_return;
    ReconnectScope running(this);
    QPointer<ConnectionController> self(this);
    qCInfo(lcConnection) << "Settings reconnect: stopping VPN";
    co_await disconnectFor(DisconnectKind::Reconnect);
    if (!self || !isAttached())
        co_return;
    // The disconnect has bumped the generation; a connect or disconnect by
    // the user from here on takes over, and this reconnect then stays out.
    const int generation = m_connectGeneration;
    const auto isCurrent = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };
    const bool stopped = co_await waitForTunnelStopped(isCurrent);
    if (!self || !isAttached())
        co_return;
    if (!isCurrent()) {
        qCInfo(lcConnection) << "Settings reconnect: a connect or disconnect came meanwhile; not starting";
        co_return;
    }
    if (!stopped) {
        qCWarning(lcConnection) << "Settings reconnect: tunnel did not stop in time";
        co_await syncActualVpnState();
        co_return;
    }
    setStage(TunnelStage::Disconnected);
    qCInfo(lcConnection) << "Settings reconnect: starting VPN";
    co_await connectVpn(true);
    if (self)
        retryReconnect(isCurrent, QStringLiteral("Settings reconnect: the tunnel did not come up; retrying"));
}

void ConnectionController::retryReconnect(std::function<bool()> isCurrent, QString reason)
{
    const TunnelStage stage = m_state->vpnState();
    if (!isCurrent() || m_quitting || !m_state->isPurchased() || stage == TunnelStage::Connected || stage == TunnelStage::Connecting)
        return;
    qCWarning(lcConnection).noquote() << reason;
    scheduleReconnect(std::move(isCurrent), std::move(reason));
}
