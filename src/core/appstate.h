#pragma once

#include "clock.h"
#include "timings.h"
#include "serviceconfig.h"
#include "tunnelstage.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>

class Platform;
class Preferences;

struct PackageInfo {
    QString version;     // the app version text, sent to the service
    QString buildNumber; // an integer written as text, compared by the update check
};

// The process-wide state every part of the client shares. It is made once at
// start and handed to whoever needs it; nothing here is a global.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TunnelStage vpnState READ vpnState NOTIFY vpnStateChanged)
    Q_PROPERTY(int vpnReconnectRequest READ vpnReconnectRequest NOTIFY vpnReconnectRequestChanged)
    Q_PROPERTY(bool ninjaMode READ ninjaMode NOTIFY ninjaModeChanged)
    Q_PROPERTY(QString lang READ lang CONSTANT)

public:
    struct Setup {
        Preferences *prefs = nullptr;
        Platform *platform = nullptr;
        const Clock *clock = &Clock::system();
        Timings timings;
        QString deviceId;
        QString lang;
        QString localeName;
        PackageInfo packageInfo;
        QUrl defaultHost; // https://<API host>
        QUrl snippetUrl;
        QString clientToken;
    };

    explicit AppState(Setup setup, QObject *parent = nullptr);

    TunnelStage vpnState() const { return m_vpnState; }
    void setVpnState(TunnelStage stage);

    int vpnReconnectRequest() const { return m_vpnReconnectRequest; }
    void requestVpnReconnect();

    const TipList &tipsOverride() const { return m_tipsOverride; }
    void setTipsOverride(TipList tips);

    const ServiceConfig &config() const { return m_config; }
    void setConfig(ServiceConfig config);

    bool ninjaMode() const { return m_ninjaMode; }
    void setNinjaMode(bool on);

    QUrl defaultHost() const { return m_defaultHost; }
    void setDefaultHost(const QUrl &host);
    // The host of the service at start; the network list stays on it.
    QUrl initialHost() const { return m_initialHost; }
    QUrl snippetUrl() const { return m_snippetUrl; }

    // Where the service's hosts were last reached ("address:port", "[v6]:port"),
    // by the hosts' names: the tunnel service keeps these reachable while its
    // leak protection blocks everything else, so a rebuild can still fetch.
    // Kept in the preferences: the state begins with those of the initial
    // and the host document's hosts from earlier runs.
    const QHash<QString, QStringList> &apiEndpoints() const { return m_apiEndpoints; }
    void setApiEndpoints(const QString &hostName, QStringList endpoints);
    // Every endpoint of apiEndpoints() once: the current default host's
    // first, so that a list cut to a length keeps the one a rebuild asks
    // first, then the other hosts' by name.
    QStringList allApiEndpoints() const;

    QString deviceId() const { return m_deviceId; }
    QString lang() const { return m_lang; }
    QString localeName() const { return m_localeName; }
    QString clientToken() const { return m_clientToken; }
    const PackageInfo &packageInfo() const { return m_packageInfo; }

    Preferences &prefs() const { return *m_prefs; }
    Platform &platform() const { return *m_platform; }
    const Clock &clock() const { return *m_clock; }
    const Timings &timings() const { return m_timings; }

    // Whether the tunnel may be used now (subscription active or not needed).
    bool isPurchased() const;

Q_SIGNALS:
    void vpnStateChanged(TunnelStage stage);
    void vpnReconnectRequestChanged(int request);
    void tipsOverrideChanged();
    void configChanged();
    void ninjaModeChanged(bool on);
    void defaultHostChanged(const QUrl &host);

private:
    Preferences *m_prefs;
    Platform *m_platform;
    const Clock *m_clock;
    Timings m_timings;
    QString m_deviceId;
    QString m_lang;
    QString m_localeName;
    QString m_clientToken;
    PackageInfo m_packageInfo;
    QUrl m_defaultHost;
    QUrl m_initialHost;
    QUrl m_snippetUrl;
    QHash<QString, QStringList> m_apiEndpoints;

    TunnelStage m_vpnState = TunnelStage::Connecting;
    int m_vpnReconnectRequest = 0;
    TipList m_tipsOverride;
    ServiceConfig m_config;
    bool m_ninjaMode = false;
};
