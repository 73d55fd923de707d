#pragma once

#include "connection/formatbytes.h"
#include "connection/vpnhealthprobe.h"
#include "core/apperror.h"
#include "core/tunnelstage.h"
#include "tunnel/tunnelservice.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppState;
class QNetworkAccessManager;
class ServiceClient;
class VpnHealthMonitor;

// Brings the tunnel up and down and keeps the shared stage in step with the
// tunnel service: connect, disconnect and the configuration refresh; the
// start-up sequence; the stage and traffic events; the health watchdog with
// its automatic reconnect; and the reconnect the settings ask for.
//
// Every user-initiated connect or disconnect bumps the connection generation;
// a long operation drops its results once its generation is no longer
// current. The controller may be destroyed at any wait: every step after a
// wait first checks that it is still alive.
class ConnectionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isAutoReconnecting READ isAutoReconnecting NOTIFY isAutoReconnectingChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY trafficTextChanged)

public:
    // The answer to a request to quit the app.
    enum class QuitAnswer { Exit, Cancel };
    Q_ENUM(QuitAnswer)

    ConnectionController(AppState *state, TunnelService *tunnel, ServiceClient *service, QNetworkAccessManager *network,
                         ProbeTargets probeTargets = {}, QObject *parent = nullptr);
    ~ConnectionController() override;

    bool isBusy() const { return m_isBusy; }
    bool isAutoReconnecting() const { return m_isAutoReconnecting; }
    bool isInitializing() const { return m_isInitializing; }
    QString trafficText() const { return m_trafficText; }
    int connectGeneration() const { return m_connectGeneration; }
    bool isWatchdogRunning() const;
    bool isReconnectPending() const { return m_reconnectTimer != nullptr; }

    // User actions from the views; they start the work and return at once.
    Q_INVOKABLE void startConnect();
    Q_INVOKABLE void startDisconnect();

    QCoro::Task<> connectVpn(bool forAutoReconnect = false);
    // A disconnect for an automatic reconnect keeps the tunnel service's leak
    // protection in force; the user's own disconnect lifts it.
    QCoro::Task<QuitAnswer> disconnectVpn(bool forAutoReconnect = false);
    // A request to quit: disconnect first; Cancel while a disconnect runs.
    // Unlike a plain disconnect it loads no configuration afterwards.
    QCoro::Task<QuitAnswer> requestQuit();
    // A request to quit after which the program may end at once: like
    // requestQuit, but one made while a disconnect runs waits for that
    // disconnect to finish instead of answering Cancel, and then lifts the
    // leak protection that disconnect kept (a rebuild's or reconnect's).
    QCoro::Task<> quitWhenDisconnected();
    // The connect that start-up asks for (the "connect at start" preference
    // or the command line). It never follows a connect or disconnect asked
    // for since start-up began: after a quit or a disconnect the tunnel must
    // stay down.
    void startConnectAtStartup();

    // A region chosen in the selector. Ignored when it is the stored region;
    // otherwise disconnects a connected tunnel (keeping leak protection),
    // stores the region, reloads the configuration for it and connects again
    // if the tunnel was up. A failed reload leaves the new region stored;
    // when the tunnel was up, it is retried (the block kept) until it comes
    // up. A choice made while a connect, disconnect or reconnect runs is
    // applied once that has ended (the last choice wins).
    Q_INVOKABLE void selectRegion(const QString &regionKey);
    QCoro::Task<> onRegionSelected(QString regionKey);

    // Refreshes the configuration; rethrows a failed fetch after reporting it.
    // `shouldContinue` answering false drops the results.
    QCoro::Task<> getConfig(bool skipCache, std::function<bool()> shouldContinue = {});

    // The start-up sequence; the controller shows a progress state until it ends.
    QCoro::Task<> initialize();
    QCoro::Task<> syncActualVpnState();
    // The app came back to the foreground: re-read the tunnel's stage and
    // check its health at once. Ignored during start-up and while a connect,
    // disconnect or reconnect runs.
    QCoro::Task<> appResumed();
    // The system's network changed under the tunnel: the same re-check.
    QCoro::Task<> networkChanged();

    // Asks for the store review once the subscription has more than 60 days
    // to run, once per installation (the first successful configuration
    // load calls it).
    void askReview();

    // The static record of the last handled settings reconnect request.
    static int handledReconnectRequest();

Q_SIGNALS:
    void isBusyChanged();
    void isAutoReconnectingChanged();
    void isInitializingChanged();
    void trafficTextChanged();
    // The subscription has run out at start: the profile screen should open.
    void purchaseRequired();
    // Something the screen derives from changed (subscription, tips).
    void rebuildRequested();
    // Ninja mode is on and the user has not yet given consent: the consent
    // dialog should open once the next frame is drawn.
    void consentPromptRequested();
    // Start-up has loaded the first configuration: the self-update check
    // may start.
    void initialConfigLoaded();
    // Start-up has come to the tray and the first showing of the window.
    void desktopStartupReached();

private:
    // Who asks for a disconnect decides what it cancels, whether leak
    // protection stays and whether a configuration is loaded afterwards.
    enum class DisconnectKind {
        User,      // the user's own disconnect
        Quit,      // the program is about to end
        Rebuild,   // the automatic reconnect's stop
        Reconnect, // the settings and region reconnects
    };

    // Marks a settings or region reconnect as running for as long as it lives.
    class ReconnectScope
    {
    public:
        explicit ReconnectScope(ConnectionController *controller);
        ~ReconnectScope();
        ReconnectScope(const ReconnectScope &) = delete;
        ReconnectScope &operator=(const ReconnectScope &) = delete;

    private:
        QPointer<ConnectionController> m_controller;
    };

    QCoro::Task<> loadInitialConfig();
    // At start-up: the service blocks with no tunnel up or coming, nothing
    // was asked for since, and the subscription is active.
    bool hasLeftoverProtection() const;
    QCoro::Task<QuitAnswer> disconnectFor(DisconnectKind kind);
    QCoro::Task<> recheckTunnel(QString reason);
    // Returns whether the tunnel service's own stage should be read (the
    // service was busy with a tunnel of its own).
    bool handleConnectError(const AppError &error);
    void onStageReported(TunnelStage stage);
    void onTrafficReported(const TunnelTraffic &traffic);
    void onServiceLost();
    void onServiceReturned();

    // Nothing runs: no connect, disconnect or reconnect of any kind.
    bool isIdle() const { return !m_isBusy && !m_isAutoReconnecting && m_reconnectsRunning == 0; }
    // Once nothing runs and the stage has settled: applies a region choice or
    // a settings reconnect that waited, else lifts leak protection that
    // nothing will need (no tunnel, no rebuild to come).
    void scheduleSettle();
    void settle();
    QCoro::Task<> liftStrayProtection();

    // Watchdog and reconnects
    VpnHealthMonitor &healthMonitor();
    void startWatchdog();
    void stopWatchdog();
    void cancelAutoReconnect();
    QCoro::Task<bool> checkConnectionHealth();
    // Takes the tunnel down (keeping leak protection), fetches a fresh
    // configuration and connects again, retrying until connected; `reason`
    // is its first log line.
    QCoro::Task<> autoReconnect(QString reason);
    QCoro::Task<std::optional<TunnelStage>> queryStage();
    QCoro::Task<bool> waitForTunnelStopped(std::function<bool()> shouldContinue = {});
    QCoro::Task<> reconnectForSettings();
    // The next autoReconnect after `delay` (the retry interval when none).
    void scheduleReconnect(std::function<bool()> isCurrent, QString reason, std::optional<std::chrono::milliseconds> delay = std::nullopt);
    // The tunnel was up and the service reports it down while nothing of
    // ours runs (its process died, its interface went): leak protection stays
    // and the tunnel is rebuilt, as after failed health checks.
    bool wentDownByItself(TunnelStage before, TunnelStage now) const;
    void rebuildLostTunnel();
    // A settings or region reconnect whose tunnel did not come up: leak
    // protection stays and the automatic reconnect retries, unless the user
    // took over, a quit was asked for or the subscription has ended.
    void retryReconnect(std::function<bool()> isCurrent, QString reason);

    // The busy flag belongs to the operation that set it last: an overtaken
    // connect ending late must not clear it under a disconnect that still
    // runs. claimBusy returns the owner to hand to releaseBusy.
    int claimBusy();
    void releaseBusy(int owner);
    void setBusy(bool busy);
    void setAutoReconnecting(bool on);
    void setInitializing(bool on);
    void setTrafficText(const QString &text);
    void setStage(TunnelStage stage);
    bool isAttached() const { return m_attached; }
    qint64 secondsSinceConfigLoad() const;

    AppState *m_state;
    QPointer<TunnelService> m_tunnel;
    ServiceClient *m_service;
    QNetworkAccessManager *m_network;
    ProbeTargets m_probeTargets;

    bool m_attached = true;
    bool m_isInitializing = true;
    bool m_isBusy = false;
    bool m_isAutoReconnecting = false;
    int m_connectGeneration = 0;
    int m_startupGeneration = 0; // the generation the controller began with
    int m_busyOwner = 0;
    QDateTime m_lastConfigLoad;
    std::optional<qint64> m_configCacheTime;
    QString m_trafficText = formatBytes(0);
    std::unique_ptr<VpnHealthMonitor> m_healthMonitor;
    std::unique_ptr<QTimer> m_reconnectTimer;
    quint64 m_stageEvents = 0;    // stage events seen; a stage answer asked before the last one is older
    int m_reconnectsRunning = 0;  // settings and region reconnects under way
    bool m_settleScheduled = false;
    std::optional<QString> m_pendingRegion; // chosen while something ran
    bool m_serviceGone = false;
    bool m_quitting = false; // a quit was asked for: nothing new starts
    bool m_resumeWhenServiceReturns = false; // the tunnel was up when the service went
    int m_generationWhenServiceLost = 0;

    static int s_handledReconnectRequest;
};
