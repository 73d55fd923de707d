#include "connectioncontroller.h"

#include "buildsettings.h"
#include "connection/formatbytes.h"
#include "connection/vpnhealthmonitor.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "service/errormessage.h"
#include "service/ninjamode.h"
#include "service/serviceclient.h"
#include "tunnel/awgconfig.h"
#include "tunnel/smartvpn.h"
#include "tunnel/tunnelservice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QVariantMap>

int ConnectionController::s_handledReconnectRequest = 0;

namespace {

QString warningTitle()
{
    return QCoreApplication::translate("ConnectionController", "Warning");
}

QString permissionRequired()
{
    return QCoreApplication::translate("ConnectionController", "Permission is required to create a VPN");
}

// Every failure of a step, as the product's error type.
AppError toAppError(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return *appError;
    return AppError::state(QString::fromUtf8(error.what()));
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

int ConnectionController::handledReconnectRequest()
{
    return s_handledReconnectRequest;
}

bool ConnectionController::isWatchdogRunning() const
{
    return m_healthMonitor && m_healthMonitor->isRunning();
}

void ConnectionController::setBusy(bool busy)
{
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

QCoro::Task<> ConnectionController::connectVpn(bool forAutoReconnect)
{
    if (!isAttached() || m_isBusy || (m_isAutoReconnecting && !forAutoReconnect) || m_state->vpnState() == TunnelStage::Connected)
        co_return;
    if (!forAutoReconnect)
        cancelAutoReconnect();

    const int generation = m_connectGeneration;
    QPointer<ConnectionController> self(this);
    const auto canContinue = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };
    stopWatchdog();
    setBusy(true);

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
                const ServiceConfig config = m_state->config();
                const bool smart = SmartVpn::isEnabled(config, m_state->prefs());
                std::optional<QString> allowedIps;
                if (smart) {
                    const int maxPrefix = SmartVpn::resolveMaxPrefix(config.smartVpnMaxPrefix());
                    const QString list = co_await SmartVpn::loadRuList(*m_state, *m_network);
                    if (canContinue())
                        allowedIps = SmartVpn::buildAllowedIps(QStringView(list), maxPrefix);
                }
                if (canContinue()) {
                    const auto endpoint = config.endpoint();
                    if (!endpoint)
                        throw AppError::state(QStringLiteral("The configuration has no endpoint"));
                    const QString text = buildAwgConfig(config, allowedIps);
                    setStage(TunnelStage::Connecting);
                    const auto limit = smart ? m_state->timings().tunnelStartSmartVpn : m_state->timings().tunnelStart;
                    co_await Async::withTimeout(m_tunnel->start(*endpoint, text, QString::fromLatin1(BuildSettings::tunnelExtensionId)), limit,
                                                QStringLiteral("Tunnel start timed out"));
                }
            }
        }
    } catch (const std::exception &error) {
        failure = toAppError(error);
    }

    if (!self)
        co_return;
    if (failure && canContinue())
        handleConnectError(*failure);

    setBusy(false);
    if (canContinue() && m_state->vpnState() == TunnelStage::Connecting) {
        co_await Async::delay(m_state->timings().resyncAfterConnect);
        if (canContinue())
            co_await syncActualVpnState();
    }
}

void ConnectionController::handleConnectError(const AppError &error)
{
    switch (error.kind()) {
    case AppError::Kind::Timeout:
        qCWarning(lcConnection) << "Tunnel start timed out:" << error.text();
        setStage(TunnelStage::Disconnected);
        break;
    case AppError::Kind::TunnelRefusal:
        qCWarning(lcConnection) << "Tunnel start refused:" << error.body();
        setStage(TunnelStage::NoConnection);
        if (error.code().contains(QLatin1String("not given"))) {
            m_state->setTipsOverride({{warningTitle(), permissionRequired()}});
            Q_EMIT rebuildRequested();
        }
        break;
    default:
        qCWarning(lcConnection).noquote() << "Connection generic error: " + error.text();
        setStage(TunnelStage::NoConnection);
        break;
    }
}

QCoro::Task<> ConnectionController::getConfig(bool skipCache, std::function<bool()> shouldContinue)
{
    qCInfo(lcConnection).noquote() << QStringLiteral("Getting config from server, skipCache: ") + (skipCache ? QStringLiteral("true") : QStringLiteral("false"));
    const auto cacheWindow = std::chrono::duration_cast<std::chrono::seconds>(m_state->timings().configCacheMinimum).count();
    if (m_state->isPurchased() && secondsSinceConfigLoad() < cacheWindow && !m_state->config().isEmpty() && !skipCache) {
        qCDebug(lcConnection) << "Config loaded from cache";
        co_return;
    }

    QPointer<ConnectionController> self(this);
    std::optional<AppError> failure;
    try {
        co_await m_service->loadConfig();
    } catch (const std::exception &error) {
        failure = toAppError(error);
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
    throw *failure;
}

QCoro::Task<ConnectionController::QuitAnswer> ConnectionController::disconnectVpn(bool forAutoReconnect)
{
    if (!forAutoReconnect)
        cancelAutoReconnect();
    stopWatchdog();
    if (m_isBusy && m_state->vpnState() == TunnelStage::Disconnecting)
        co_return QuitAnswer::Cancel;

    setBusy(true);
    setStage(TunnelStage::Disconnecting);
    QPointer<ConnectionController> self(this);
    try {
        if (!m_tunnel)
            throw AppError::state(QStringLiteral("no tunnel service"));
        co_await Async::withTimeout(m_tunnel->stop(), m_state->timings().tunnelStop, QStringLiteral("Tunnel stop timed out"));
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to stop tunnel: ") + toAppError(error).text();
    }
    if (!self)
        co_return QuitAnswer::Exit;
    setStage(TunnelStage::Disconnected);
    setBusy(false);

    co_await m_state->platform().removeTunnelService(QStringLiteral("tovra"));
    if (!self)
        co_return QuitAnswer::Exit;
    if (m_state->config().isEmpty())
        co_await loadInitialConfig();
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
        qCWarning(lcConnection).noquote() << QStringLiteral("WireGuard initialization failed: ") + toAppError(error).text();
    }
    if (!self || !m_tunnel)
        co_return;
    QObject::connect(m_tunnel, &TunnelService::stageReported, this, &ConnectionController::onStageReported);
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
    setInitializing(false);
    if (m_state->vpnReconnectRequest() != s_handledReconnectRequest)
        co_await reconnectForSettings();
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
        m_configCacheTime = config.configCacheTime();
        if (m_state->prefs().connectOnStart() && m_state->vpnState() != TunnelStage::Connected)
            connectVpn();
    } catch (const std::exception &error) {
        failure = toAppError(error);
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
    std::optional<TunnelStage> stage;
    std::optional<AppError> failure;
    try {
        const QString name = co_await Async::withTimeout(m_tunnel->currentStage(), m_state->timings().stageQuery, QStringLiteral("Stage query timed out"));
        stage = Tunnel::stageFromName(name, TunnelStage::Disconnected);
    } catch (const AppError &error) {
        // No answer counts as disconnected; a failed query is a failure.
        if (error.kind() == AppError::Kind::Timeout)
            stage = TunnelStage::Disconnected;
        else
            failure = error;
    } catch (const std::exception &error) {
        failure = toAppError(error);
    }
    if (!self || !isAttached())
        co_return;
    if (failure) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to get plugin stage: ") + failure->text();
        setStage(TunnelStage::NoConnection);
        stopWatchdog();
        co_return;
    }
    qCInfo(lcConnection).noquote() << QStringLiteral("Plugin stage: ") + Tunnel::stageName(*stage);
    setStage(*stage);
    if (*stage == TunnelStage::Connected)
        startWatchdog();
    else
        stopWatchdog();
}

void ConnectionController::onStageReported(const QString &stageName)
{
    if (!isAttached())
        return;
    const TunnelStage stage = Tunnel::stageFromName(stageName, TunnelStage::NoConnection);
    qCInfo(lcConnection).noquote() << QStringLiteral("VPN stage changed from stream: ") + Tunnel::stageName(stage);
    setStage(stage);
    if (stage == TunnelStage::Connected) {
        m_state->setTipsOverride({});
        Q_EMIT rebuildRequested();
        startWatchdog();
    } else {
        setTrafficText(QStringLiteral("0 B"));
        stopWatchdog();
    }
}

void ConnectionController::onTrafficReported(const QVariant &event)
{
    if (!isAttached())
        return;
    double bytes = 0;
    if (event.typeId() == QMetaType::QVariantMap) {
        bool ok = false;
        const double value = event.toMap().value(QStringLiteral("totalDownload")).toString().toDouble(&ok);
        if (ok)
            bytes = value;
    }
    setTrafficText(formatBytes(bytes));
}

QCoro::Task<> ConnectionController::appResumed()
{
    if (m_isAutoReconnecting || m_isBusy)
        co_return;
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

// ---------------------------------------------------------------------------
// Watchdog, automatic reconnect, settings reconnect

VpnHealthMonitor &ConnectionController::healthMonitor()
{
    if (!m_healthMonitor) {
        m_healthMonitor = std::make_unique<VpnHealthMonitor>(
            [this] { return isAttached() && !m_isBusy && !m_isAutoReconnecting && m_state->vpnState() == TunnelStage::Connected; },
            [this] { return checkConnectionHealth(); },
            [this] { return autoReconnect(); },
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
    ++m_connectGeneration;
    m_reconnectTimer.reset();
}

QCoro::Task<bool> ConnectionController::checkConnectionHealth()
{
    QPointer<ConnectionController> self(this);
    const auto server = m_state->config().firstDnsServer();
    const auto limit = m_state->timings().healthProbe;
    const ProbeTargets targets = m_probeTargets;
    if (co_await VpnHealthProbe::dns(server, targets, limit))
        co_return true;
    if (self && isAttached() && !m_isBusy && !m_isAutoReconnecting && m_state->vpnState() == TunnelStage::Connected)
        co_return co_await VpnHealthProbe::tcp(targets, limit);
    // A failure seen while the connection is changing does not count.
    co_return true;
}

QCoro::Task<> ConnectionController::autoReconnect()
{
    if (!isAttached() || m_isBusy || m_isAutoReconnecting)
        co_return;
    m_reconnectTimer.reset();
    const int generation = m_connectGeneration;
    QPointer<ConnectionController> self(this);
    const auto isCurrent = [self, generation] { return self && self->isAttached() && self->m_connectGeneration == generation; };

    setAutoReconnecting(true);
    stopWatchdog();
    qCWarning(lcConnection) << "VPN health checks failed; reconnecting...";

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
        failure = toAppError(error);
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Auto-reconnect failed: ") + failure->text();
        if (isCurrent())
            setStage(TunnelStage::NoConnection);
    }
    setAutoReconnecting(false);
    if (!isCurrent())
        co_return;
    if (m_state->vpnState() == TunnelStage::Connected)
        startWatchdog();
    else if (m_state->isPurchased())
        scheduleReconnect(isCurrent);
}

void ConnectionController::scheduleReconnect(std::function<bool()> isCurrent)
{
    m_reconnectTimer = std::make_unique<QTimer>();
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_reconnectTimer.get(), &QTimer::timeout, this, [this, isCurrent] {
        // Drop the timer after this signal has been delivered.
        QTimer *fired = m_reconnectTimer.release();
        fired->deleteLater();
        if (isCurrent() && m_state->vpnState() != TunnelStage::Connected)
            autoReconnect();
    });
    m_reconnectTimer->start(m_state->timings().reconnectRetry);
}

QCoro::Task<std::optional<TunnelStage>> ConnectionController::queryStage()
{
    try {
        const QString name = co_await Async::withTimeout(m_tunnel->currentStage(), m_state->timings().stageQuery, QStringLiteral("Stage query timed out"));
        co_return Tunnel::stageFromName(name, TunnelStage::Disconnected);
    } catch (const std::exception &error) {
        qCWarning(lcConnection).noquote() << QStringLiteral("Failed to get plugin stage while waiting for stop: ") + toAppError(error).text();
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
    s_handledReconnectRequest = m_state->vpnReconnectRequest();
    if (m_isBusy || m_isAutoReconnecting || m_state->vpnState() != TunnelStage::Connected)
        co_return;
    QPointer<ConnectionController> self(this);
    qCInfo(lcConnection) << "Settings reconnect: stopping VPN";
    co_await disconnectVpn();
    if (!self || !isAttached())
        co_return;
    const bool stopped = co_await waitForTunnelStopped();
    if (!self || !isAttached())
        co_return;
    if (!stopped) {
        qCWarning(lcConnection) << "Settings reconnect: tunnel did not stop in time";
        co_await syncActualVpnState();
        co_return;
    }
    setStage(TunnelStage::Disconnected);
    qCInfo(lcConnection) << "Settings reconnect: starting VPN";
    co_await connectVpn();
}
