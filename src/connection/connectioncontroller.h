#pragma once

#include "connection/vpnhealthprobe.h"
#include "core/apperror.h"
#include "core/tunnelstage.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class QNetworkAccessManager;
class ServiceClient;
class TunnelService;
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
    QCoro::Task<QuitAnswer> disconnectVpn(bool forAutoReconnect = false);
    // A request to quit: disconnect first; Cancel while a disconnect runs.
    // Unlike a plain disconnect it loads no configuration afterwards.
    QCoro::Task<QuitAnswer> requestQuit();
    // The connect that start-up asks for (the "connect at start" preference
    // or the command line). It never follows a connect or disconnect asked
    // for since start-up began: after a quit or a disconnect the tunnel must
    // stay down.
    void startConnectAtStartup();

    // A region chosen in the selector. Ignored while a connect, disconnect or
    // automatic reconnect runs, and when it is the stored region; otherwise
    // disconnects a connected tunnel, stores the region, reloads the
    // configuration for it and connects again if the tunnel was up. A failed
    // reload leaves the new region stored and the tunnel down.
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
    QCoro::Task<> loadInitialConfig();
    QCoro::Task<QuitAnswer> disconnectFor(bool forAutoReconnect, bool forQuit);
    QCoro::Task<> recheckTunnel(QString reason);
    void handleConnectError(const AppError &error);
    void onStageReported(const QString &stageName);
    void onTrafficReported(const QVariant &event);

    // Watchdog and reconnects
    VpnHealthMonitor &healthMonitor();
    void startWatchdog();
    void stopWatchdog();
    void cancelAutoReconnect();
    QCoro::Task<bool> checkConnectionHealth();
    QCoro::Task<> autoReconnect();
    QCoro::Task<std::optional<TunnelStage>> queryStage();
    QCoro::Task<bool> waitForTunnelStopped(std::function<bool()> shouldContinue = {});
    QCoro::Task<> reconnectForSettings();
    void scheduleReconnect(std::function<bool()> isCurrent);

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
    QString m_trafficText = QStringLiteral("0 B");
    std::unique_ptr<VpnHealthMonitor> m_healthMonitor;
    std::unique_ptr<QTimer> m_reconnectTimer;

    static int s_handledReconnectRequest;
};
