/*
 * Holds the shared state and announces its changes. A setter stores the new value before it emits,
 * so a directly connected slot that reads the state back sees the new value. Setting an equal
 * value is mostly silent, but setConfig and requestVpnReconnect emit on every call. Endpoint
 * changes emit nothing and go to the preferences instead, when there are any.
 */
#include "appstate.h"

#include "logging.h"
#include "preferences.h"
#include "service/apiendpoints.h"
#include "service/subscription.h"

AppState::AppState(Setup setup, QObject *parent)
    : QObject(parent)
    , m_prefs(setup.prefs)
    , m_platform(setup.platform)
    , m_clock(setup.clock)
    , m_timings(setup.timings)
    , m_deviceId(std::move(setup.deviceId))
    , m_lang(std::move(setup.lang))
    , m_localeName(std::move(setup.localeName))
    , m_clientToken(std::move(setup.clientToken))
    , m_packageInfo(std::move(setup.packageInfo))
    , m_defaultHost(setup.defaultHost)
    , m_initialHost(setup.defaultHost)
    , m_snippetUrl(setup.snippetUrl)
{
    // Reads the member, since setup.clientToken has been moved from by now.
    Logging::addSecret(m_clientToken);
    if (m_prefs)
        m_apiEndpoints = ApiEndpoints::fromText(m_prefs->apiEndpoints(), {m_initialHost.host(), m_snippetUrl.host()});
}

void AppState::setApiEndpoints(const QString &hostName, QStringList endpoints)
{
    // An unknown host yields an empty list here, so setting an empty list for it adds no entry and
    // writes nothing.
    if (m_apiEndpoints.value(hostName) == endpoints)
        return;
    m_apiEndpoints.insert(hostName, std::move(endpoints));
    if (m_prefs) {
        // Not waited for: the store updates its memory at once.
        auto write = m_prefs->setApiEndpoints(ApiEndpoints::toText(m_apiEndpoints));
        Q_UNUSED(write);
    }
}

void AppState::setVpnState(TunnelStage stage)
{
    if (m_vpnState == stage)
        return;
    m_vpnState = stage;
    Q_EMIT vpnStateChanged(stage);
}

void AppState::requestVpnReconnect()
{
    // Counts up rather than setting a flag, so two requests in a row still give different values.
    ++m_vpnReconnectRequest;
    Q_EMIT vpnReconnectRequestChanged(m_vpnReconnectRequest);
}

void AppState::setTipsOverride(TipList tips)
{
    if (m_tipsOverride == tips)
        return;
    m_tipsOverride = std::move(tips);
    Q_EMIT tipsOverrideChanged();
}

void AppState::setConfig(ServiceConfig config)
{
    m_config = std::move(config);
    if (const auto key = m_config.privateKey())
        Logging::addSecret(*key);
    Q_EMIT configChanged();
}

void AppState::setNinjaMode(bool on)
{
    if (m_ninjaMode == on)
        return;
    m_ninjaMode = on;
    Q_EMIT ninjaModeChanged(on);
}

void AppState::setDefaultHost(const QUrl &host)
{
    if (m_defaultHost == host)
        return;
    m_defaultHost = host;
    Q_EMIT defaultHostChanged(host);
}

bool AppState::isPurchased() const
{
    // The leading :: picks the free function; without it the name would find this member.
    return ::isPurchased(m_config, m_ninjaMode, *m_clock);
}

QStringList AppState::allApiEndpoints() const
{
    QStringList all;
    // By host name after the default host, so the same state always gives
    // the same list.
    QStringList hosts = m_apiEndpoints.keys();
    // QHash keys come in no fixed order.
    hosts.sort();
    const QString current = m_defaultHost.host();
    if (hosts.removeOne(current))
        hosts.prepend(current);
    // The first occurrence wins: with lists [a, b] and [b, c] the result is a, b, c.
    for (const QString &host : hosts)
        for (const QString &endpoint : m_apiEndpoints.value(host))
            if (!all.contains(endpoint))
                all.append(endpoint);
    return all;
}
