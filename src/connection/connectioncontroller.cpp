#include "connectioncontroller.h"

#include "buildsettings.h"
#include "connection/formatbytes.h"
#include "connection/vpnhealthmonitor.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "protocol/tunnelprotocol.h"
#include "service/errormessage.h"
#include "service/ninjamode.h"
#include "service/serviceclient.h"
#include "tunnel/awgconfig.h"
#include "tunnel/smartvpn.h"
#include "tunnel/tunnelservice.h"

#include <QCoreApplication>

namespace {

QString warningTitle()
{
    return QCoreApplication::translate("ConnectionController", "Warning");
}

QString permissionRequired()
{
    return QCoreApplication::translate("ConnectionController", "Permission is required to create a VPN");
}

} // namespace

ConnectionController::ConnectionController(AppState *state, TunnelService *tunnel, ServiceClient *service,
                                           QNetworkAccessManager *network, ProbeTargets probeTargets, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_tunnel(tunnel)
    , m_service(service)
    , m_network(network)
    , m_probeTargets(probeTargets)
    , m_lastConfigLoad(state->clock().now())
{
    QObject::connect(state, &AppState::vpnReconnectRequestChanged, this, [this] { reconnectForSettings(); });
}

ConnectionController::~ConnectionController()
{
    m_attached = false;
    stopWatchdog();
    cancelAutoReconnect();
}

// Takes the busy flag for a new operation, even from one that still holds it, and returns the
// number to pass to releaseBusy(). If a connect holds 1 and a disconnect then claims 2, the
// connect's releaseBusy(1) does nothing and busy stays set until releaseBusy(2).
int ConnectionController::claimBusy()
{
    setBusy(true);
    return ++m_busyOwner;
}

void ConnectionController::releaseBusy(int owner)
{
    if (owner == m_busyOwner)
        setBusy(false);
}

void ConnectionController::setBusy(bool busy)
{
    // Listeners hear of changes only: when one operation takes over from another, the flag stays
    // true and no signal goes out.
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    Q_EMIT isBusyChanged();
}

void ConnectionController::setAutoReconnecting(bool on)
{
    if (m_isAutoReconnecting == on)
        return;
    m_isAutoReconnecting = on;
    Q_EMIT isAutoReconnectingChanged();
}

void ConnectionController::setInitializing(bool on)
{
    if (m_isInitializing == on)
        return;
    m_isInitializing = on;
    Q_EMIT isInitializingChanged();
}

void ConnectionController::setTrafficText(const QString &text)
{
    if (m_trafficText == text)
        return;
    m_trafficText = text;
    Q_EMIT trafficTextChanged();
}

void ConnectionController::setStage(TunnelStage stage)
{
    m_state->setVpnState(stage);
}

// A clock set back gives a negative age, which connectVpn() and getConfig() both take as fresh.
qint64 ConnectionController::secondsSinceConfigLoad() const
{
    return m_lastConfigLoad.secsTo(m_state->clock().now());
}

// ---------------------------------------------------------------------------
// Connect, disconnect, configuration

void ConnectionController::startConnect()
{
    connectVpn();
}

void ConnectionController::startDisconnect()
{
    disconnectVpn();
}

void ConnectionController::startConnectAtStartup()
{
    if (m_connectGeneration != m_startupGeneration) {
        qCInfo(lcConnection) << "Start-up connect skipped: a connect or disconnect was asked for since start-up began";
        return;
    }
    startConnect();
}

QCoro::Task<> ConnectionController::connectVpn(bool forAutoReconnect)
{
    if (!isAttached() || m_quitting || m_isBusy || (m_isAutoReconnecting && !forAutoReconnect) || m_state->vpnState() == TunnelStage::Connected)
        co_return;
    if (!forAutoReconnect)
        cancelAutoReconnect();

    const int generation = m_connectGeneration;
    QPointer<ConnectionController> self(this);
    const auto canContinue = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };
    stopWatchdog();
    const int busyOwner = claimBusy();

    std::optional<AppError> failure;
    try {
        const bool stale = m_configCacheTime && secondsSinceConfigLoad() > *m_configCacheTime;
        if (m_state->vpnState() == TunnelStage::NoConnection || m_state->config().isEmpty() || stale) {
            setStage(TunnelStage::Connecting);
            co_await getConfig(true, canContinue);
        }
        if (canContinue()) {
            if (!m_state->isPurchased()) {
                Q_EMIT rebuildRequested();
            } else {
                // The settings are read here: a settings reconnect asked for
                // before this point is met by this connect.
                s_handledReconnectRequest = m_state->vpnReconnectRequest();
                const bool smart = SmartVpn::isEnabled(m_state->config(), m_state->prefs());
                std::optional<QString> allowedIps;
                if (smart) {
                    const int maxPrefix = SmartVpn::resolveMaxPrefix(m_state->config().smartVpnMaxPrefix());
                    try {
                        const QString list = co_await SmartVpn::loadRuList(*m_state, *m_service, maxPrefix);
                        if (canContinue())
                            allowedIps = SmartVpn::buildAllowedIps(QStringView(list), maxPrefix);
                    } catch (const AppError &) {
                        // No list gave a route: only turning Smart VPN off helps.
                        if (canContinue()) {
                            m_state->setTipsOverride({{warningTitle(), SmartVpn::unavailableMessage()}});
                            Q_EMIT rebuildRequested();
                        }
                        throw;
                    }
                }
                if (canContinue() && m_state->vpnState() == TunnelStage::Connected) {
                    // A stage event during the waits: the service brought a
                    // tunnel up already, and would refuse a second start.
                    qCInfo(lcConnection) << "Tunnel start skipped: the tunnel service reports the tunnel up";
                } else if (canContinue()) {
                    // The configuration as it stands now, not as it was
                    // before the list's wait.
                    const ServiceConfig config = m_state->config();
                    const auto endpoint = config.endpoint();
                    if (!endpoint)
                        throw AppError::state(QStringLiteral("The configuration has no endpoint"));
                    TunnelStartRequest request;
                    request.serverAddress = *endpoint;
                    request.configText = buildAwgConfig(config, allowedIps);
                    request.extensionId = QString::fromLatin1(BuildSettings::tunnelExtensionId);
                    request.reachableWhileBlocked = m_state->allApiEndpoints();
                    setStage(TunnelStage::Connecting);
                    const auto limit = smart ? m_state->timings().tunnelStartSmartVpn : m_state->timings().tunnelStart;
                    co_await Async::withTimeout(m_tunnel->start(std::move(request)), limit, QStringLiteral("Tunnel start timed out"));
                }
            }
        }
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }

    if (!self)
        co_return;
    bool readStage = false;
    if (failure && canContinue())
        readStage = handleConnectError(*failure);

    releaseBusy(busyOwner);
    if (canContinue() && readStage) {
        co_await syncActualVpnState();
    } else if (canContinue() && m_state->vpnState() == TunnelStage::Connecting) {
        co_await Async::delay(m_state->timings().resyncAfterConnect);
        if (canContinue())
            co_await syncActualVpnState();
    }
    if (self)
        scheduleSettle();
}

bool ConnectionController::handleConnectError(const AppError &error)
{
    switch (error.kind()) {
    case AppError::Kind::Timeout:
        qCWarning(lcConnection) << "Tunnel start timed out:" << error.text();
        setStage(TunnelStage::Disconnected);
        break;
    case AppError::Kind::TunnelRefusal:
        qCWarning(lcConnection) << "Tunnel start refused:" << error.body();
        if (error.code() == TunnelProtocol::Code::busy) {
            // The service is bringing up or holds a tunnel of its own: its
            // stage says what the screen should show, not this refusal.
            return true;
        }
        setStage(TunnelStage::NoConnection);
        if (error.code().contains(QLatin1String("not given"))) {
            m_state->setTipsOverride({{warningTitle(), permissionRequired()}});
            Q_EMIT rebuildRequested();
        } else if (TunnelService::isUserFacingRefusal(error.code())) {
            // The tunnel service is missing, refuses this user or cannot
            // carry this server: only the user can fix that, so the tips say
            // how.
            m_state->setTipsOverride({{warningTitle(), error.body()}});
            Q_EMIT rebuildRequested();
        }
        break;
    default:
        qCWarning(lcConnection).noquote() << "Connection generic error: " + error.text();
        setStage(TunnelStage::NoConnection);
        break;
    }
    return false;
}

// Throws the AppError when a wanted load fails, but returns quietly when the result is no longer
// wanted. shouldContinue comes by value because the coroutine needs it after the wait; when empty,
// it sets no condition.
QCoro::Task<> ConnectionController::getConfig(bool skipCache, std::function<bool()> shouldContinue)
{
    qCInfo(lcConnection).noquote() << QStringLiteral("Getting config from server, skipCache: ") + (skipCache ? QStringLiteral("true") : QStringLiteral("false"));
    const auto cacheWindow = std::chrono::duration_cast<std::chrono::seconds>(m_state->timings().configCacheMinimum).count();
    // The limit is strict: with a window of 60 s, an age of 59 s is served from the cache and 60 s
    // is not. An empty configuration never counts as cached, however recent the load time.
    if (m_state->isPurchased() && secondsSinceConfigLoad() < cacheWindow && !m_state->config().isEmpty() && !skipCache) {
        qCDebug(lcConnection) << "Config loaded from cache";
        co_return;
    }

    QPointer<ConnectionController> self(this);
    std::optional<AppError> failure;
    try {
        co_await m_service->loadConfig();
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    const bool wanted = self && self->isAttached() && (!shouldContinue || shouldContinue());
    if (!wanted)
        co_return; // the screen is gone or the attempt was overtaken: drop it

    if (!failure) {
        m_lastConfigLoad = m_state->clock().now();
        qCInfo(lcConnection).noquote() << QStringLiteral("Config loaded successfully: [") + m_state->config().keys().join(QStringLiteral(", ")) + QLatin1Char(']');
        if (m_state->vpnState() != TunnelStage::Connected)
            setStage(TunnelStage::WaitingConnection);
        co_return;
    }

    if (m_state->vpnState() != TunnelStage::Connected)
        setStage(TunnelStage::NoConnection);
    const QString message = extractMessage(*failure, ErrorMessage::cantConnect());
    m_state->setTipsOverride({{ErrorMessage::genericError(), ErrorMessage::cantConnect() + QStringLiteral(":\n") + message}});
    Q_EMIT rebuildRequested();
    // The tips set above stand unless the caller replaces them: loadInitialConfig() does, the
    // generic case of handleConnectError() does not.
    throw *failure;
}

QCoro::Task<ConnectionController::QuitAnswer> ConnectionController::disconnectVpn(bool forAutoReconnect)
{
    return disconnectFor(forAutoReconnect ? DisconnectKind::Rebuild : DisconnectKind::User);
}

QCoro::Task<ConnectionController::QuitAnswer> ConnectionController::requestQuit()
{
    // Nothing that waited (a region, a settings reconnect, lifting leak
    // protection) is taken up on the way out.
    m_quitting = true;
    m_pendingRegion.reset();
    return disconnectFor(DisconnectKind::Quit);
}

QCoro::Task<> ConnectionController::quitWhenDisconnected()
{
    QPointer<ConnectionController> self(this);
    const QuitAnswer answer = co_await requestQuit();
    if (!self || answer == QuitAnswer::Exit)
        co_return;
    // Cancel: a disconnect is under way. The program ends once it is done,
    // so that the tunnel is down when it does; the stop has its own limit.
    qCInfo(lcConnection) << "Quit asked for during a disconnect: leaving once it is done";
    const Timings &timings = m_state->timings();
    if (m_isBusy && m_state->vpnState() == TunnelStage::Disconnecting)
        co_await Async::waitForSignal(this, &ConnectionController::isBusyChanged, timings.tunnelStop + timings.stopWaitLimit);
    // A rebuild's or reconnect's stop keeps leak protection: a program that
    // ends must not leave everything blocked behind it.
    if (!self || !m_tunnel || !m_tunnel->isProtecting())
        co_return;
    qCInfo(lcConnection) << "Lifting the leak protection the disconnect kept before leaving";
    try {
        co_await Async::withTimeout(m_tunnel->stop(TunnelStopMode::LiftProtection), timings.tunnelStop, QStringLiteral("Tunnel stop timed out"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to lift leak protection: ") + AppError::from(error).text();
    }
}

QCoro::Task<ConnectionController::QuitAnswer> ConnectionController::disconnectFor(DisconnectKind kind)
{
    if (kind != DisconnectKind::Rebuild)
        cancelAutoReconnect();
    stopWatchdog();
    if (m_isBusy && m_state->vpnState() == TunnelStage::Disconnecting)
        co_return QuitAnswer::Cancel;

    const int busyOwner = claimBusy();
    setStage(TunnelStage::Disconnecting);
    QPointer<ConnectionController> self(this);
    // Only the user's own disconnect or a quit lifts leak protection: a
    // rebuild or reconnect brings the tunnel back with nothing leaking in
    // between.
    const bool keep = kind == DisconnectKind::Rebuild || kind == DisconnectKind::Reconnect;
    try {
        if (!m_tunnel)
            throw AppError::state(QStringLiteral("no tunnel service"));
        co_await Async::withTimeout(m_tunnel->stop(keep ? TunnelStopMode::KeepProtection : TunnelStopMode::LiftProtection),
                                    m_state->timings().tunnelStop, QStringLiteral("Tunnel stop timed out"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to stop tunnel: ") + AppError::from(error).text();
    }
    if (!self)
        co_return QuitAnswer::Exit;
    setStage(TunnelStage::Disconnected);
    releaseBusy(busyOwner);

    co_await m_state->platform().removeTunnelService(QStringLiteral("tovra"));
    if (!self)
        co_return QuitAnswer::Exit;
    // A program on its way out has no use for a configuration, and must not
    // wait for one.
    if (m_state->config().isEmpty() && kind != DisconnectKind::Quit)
        co_await loadInitialConfig();
    if (self)
        scheduleSettle();
    co_return QuitAnswer::Exit;
}

// ---------------------------------------------------------------------------
// Start-up and stage tracking

QCoro::Task<> ConnectionController::initialize()
{
    QPointer<ConnectionController> self(this);
    try {
        co_await m_tunnel->initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("WireGuard initialization failed: ") + AppError::from(error).text();
    }
    if (!self || !m_tunnel)
        co_return;
    QObject::connect(m_tunnel, &TunnelService::stageReported, this, &ConnectionController::onStageReported);
    QObject::connect(m_tunnel, &TunnelService::serviceLost, this, &ConnectionController::onServiceLost);
    QObject::connect(m_tunnel, &TunnelService::serviceReturned, this, &ConnectionController::onServiceReturned);
    co_await syncActualVpnState();
    if (!self || !m_tunnel)
        co_return;
    QObject::connect(m_tunnel, &TunnelService::trafficReported, this, &ConnectionController::onTrafficReported);
    co_await loadInitialConfig();
    if (!self || !isAttached())
        co_return;

    if (!m_state->isPurchased()) {
        setInitializing(false);
        Q_EMIT purchaseRequired();
    }
    Q_EMIT desktopStartupReached();
    if (!self)
        co_return;
    setInitializing(false);
    if (hasLeftoverProtection()) {
        // A client or service that ended during a rebuild, or a service
        // killed or restarted under a tunnel: only a disconnect or a quit
        // lifts the block, so the tunnel was wanted. It comes back with the
        // block kept, and is retried while it fails.
        autoReconnect(QStringLiteral("Leak protection an earlier run left in force: bringing the tunnel up"));
        co_return;
    }
    if (m_state->vpnReconnectRequest() != s_handledReconnectRequest)
        co_await reconnectForSettings();
    // Leak protection left behind for a subscription that has ended goes
    // now.
    if (self)
        scheduleSettle();
}

bool ConnectionController::hasLeftoverProtection() const
{
    const TunnelStage stage = m_state->vpnState();
    return m_tunnel && m_tunnel->isProtecting() && stage != TunnelStage::Connected && stage != TunnelStage::Connecting && isIdle()
        && !m_quitting && !m_serviceGone && m_connectGeneration == m_startupGeneration && m_state->isPurchased();
}

QCoro::Task<> ConnectionController::loadInitialConfig()
{
    if (!m_state->config().isEmpty() || m_state->vpnState() == TunnelStage::Connected)
        co_return;
    QPointer<ConnectionController> self(this);
    std::optional<AppError> failure;
    try {
        co_await getConfig(!m_state->config().endpoint().has_value());
        if (!self)
            co_return;
        m_lastConfigLoad = m_state->clock().now();
        const ServiceConfig &config = m_state->config();
        const ClientNames client{m_state->platform().platformWord(), m_state->lang(), m_state->packageInfo().version};
        m_state->setNinjaMode(parseNinjaMode(config.ninjaMode(), client));
        Q_EMIT initialConfigLoaded();
        if (!self)
            co_return;
        m_configCacheTime = config.configCacheTime();
        // With a block an earlier run left, start-up brings the tunnel back
        // through the automatic reconnect instead (initialize).
        if (m_state->prefs().connectOnStart() && m_state->vpnState() != TunnelStage::Connected && !hasLeftoverProtection())
            startConnectAtStartup();
        if (m_state->ninjaMode() && isAttached() && !m_state->prefs().consentGiven())
            Q_EMIT consentPromptRequested();
        askReview();
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    if (!self || !failure)
        co_return;
    qCWarning(lcConnection).noquote() << QStringLiteral("Failed to get config: ") + failure->text();
    if (isAttached()) {
        m_state->setTipsOverride({{ErrorMessage::genericError(), extractMessage(*failure, ErrorMessage::cantConnect())}});
        Q_EMIT rebuildRequested();
    }
}

QCoro::Task<> ConnectionController::syncActualVpnState()
{
    if (!isAttached() || !m_tunnel)
        co_return;
    QPointer<ConnectionController> self(this);
    const int generation = m_connectGeneration;
    const quint64 stageEvents = m_stageEvents;
    std::optional<TunnelStage> stage;
    std::optional<AppError> failure;
    try {
        // A service that does not answer in time tells nothing about the
        // tunnel: that is a failure, not a disconnected tunnel.
        stage = co_await Async::withTimeout(m_tunnel->currentStage(), m_state->timings().stageQuery, QStringLiteral("Stage query timed out"));
    } catch (const std::exception &error) {
        failure = AppError::from(error);
    }
    if (!self || !isAttached())
        co_return;
    if (failure)
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to get plugin stage: ") + failure->text();
    if (m_connectGeneration != generation) {
        // A connect or disconnect began while the question was out: the
        // answer is older than the stage that operation has set.
        qCDebug(lcConnection) << "Plugin stage answer dropped: a connect or disconnect began meanwhile";
        co_return;
    }
    if (m_stageEvents != stageEvents) {
        // A stage event came while the question was out: every change is
        // reported as an event, so the event is at least as new as the
        // answer, which may have been read before it.
        qCDebug(lcConnection) << "Plugin stage answer dropped: a stage event came meanwhile";
        co_return;
    }
    if (failure) {
        setStage(TunnelStage::NoConnection);
        stopWatchdog();
        co_return;
    }
    qCInfo(lcConnection).noquote() << QStringLiteral("Plugin stage: ") + Tunnel::stageName(*stage);
    const TunnelStage before = m_state->vpnState();
    setStage(*stage);
    if (*stage == TunnelStage::Connected)
        startWatchdog();
    else
        stopWatchdog();
    if (wentDownByItself(before, *stage))
        rebuildLostTunnel();
}

void ConnectionController::onStageReported(TunnelStage stage)
{
    if (!isAttached())
        return;
    ++m_stageEvents;
    qCInfo(lcConnection).noquote() << QStringLiteral("VPN stage changed from stream: ") + Tunnel::stageName(stage);
    const TunnelStage before = m_state->vpnState();
    setStage(stage);
    if (stage == TunnelStage::Connected) {
        m_state->setTipsOverride({});
        Q_EMIT rebuildRequested();
        startWatchdog();
    } else {
        setTrafficText(formatBytes(0));
        stopWatchdog();
    }
    if (wentDownByItself(before, stage))
        rebuildLostTunnel();
    else
        scheduleSettle();
}

void ConnectionController::onTrafficReported(const TunnelTraffic &traffic)
{
    if (!isAttached())
        return;
    setTrafficText(formatBytes(double(traffic.received)));
}

QCoro::Task<> ConnectionController::appResumed()
{
    return recheckTunnel(QStringLiteral("the app is back in the foreground"));
}

QCoro::Task<> ConnectionController::networkChanged()
{
    return recheckTunnel(QStringLiteral("the network changed"));
}

// Shared by appResumed() and networkChanged(): reads the stage again, which may start or stop the
// watchdog, and only then has the health monitor, if there is one, run its check.
QCoro::Task<> ConnectionController::recheckTunnel(QString reason)
{
    // Start-up reads the stage itself; a connect, disconnect or reconnect
    // sets it and is followed by the stage events.
    if (!isAttached() || m_isInitializing || m_isAutoReconnecting || m_isBusy)
        co_return;
    qCInfo(lcConnection).noquote() << QStringLiteral("Checking the tunnel: ") + reason;
    QPointer<ConnectionController> self(this);
    co_await syncActualVpnState();
    if (!self)
        co_return;
    if (m_healthMonitor)
        co_await m_healthMonitor->check();
    if (!self)
        co_return;
    if (!m_state->isPurchased() && isAttached())
        Q_EMIT rebuildRequested();
}
