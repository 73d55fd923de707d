/*
 * Keeps the switches of the settings and carries out its link actions. A preference switch changes
 * its member and signals first, then the coroutine updateSetting() waits for the write; start at
 * login goes straight to the system and is read back. Site, channel and support links all end in
 * openLink(), which reports a failure through the notice center. That center may be absent, so
 * each use checks the pointer.
 */
#include "settingsviewmodel.h"

#include "buildsettings.h"
#include "core/appstate.h"
#include "core/preferences.h"
#include "noticecenter.h"
#include "service/errormessage.h"
#include "singletoninstance.h"
#include "tunnel/smartvpn.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "tovra.settings")

namespace {

const QString keyConnectOnStart = QStringLiteral("connectOnStart");
const QString keyHideOnStart = QStringLiteral("hideOnStart");
const QString keySmartVpn = QStringLiteral("smartVpn");

} // namespace

SettingsViewModel::SettingsViewModel(AppState *state, NoticeCenter *notices, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_notices(notices)
    , m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
    , m_copy([](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    })
{
    connect(state, &AppState::configChanged, this, &SettingsViewModel::configChanged);
    // The visibility of share, site and channel takes ninja mode into account, so a change of it
    // is passed on as configChanged too.
    connect(state, &AppState::ninjaModeChanged, this, &SettingsViewModel::configChanged);
    loadSettings();
}

SettingsViewModel *SettingsViewModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<SettingsViewModel>::forEngine(jsEngine);
}

void SettingsViewModel::registerInstance(SettingsViewModel *instance)
{
    SingletonInstance<SettingsViewModel>::set(instance);
}

void SettingsViewModel::loadSettings()
{
    const Preferences &prefs = m_state->prefs();
    m_connectOnStart = prefs.connectOnStart();
    m_hideOnStart = prefs.hideOnStart();
    // Unlike the two values above, this one is worked out from the configuration and the
    // preferences together.
    m_smartVpn = SmartVpn::isEnabled(m_state->config(), prefs);
    m_startAtLogin = m_loginStart.isEnabled();
    Q_EMIT switchesChanged();
}

bool SettingsViewModel::smartVpnVisible() const
{
    return !m_state->config().smartVpnForcedOff();
}

QString SettingsViewModel::appId() const
{
    // Device ID "abc" with version "4.5" gives "abc-4.5".
    return m_state->deviceId() + QLatin1Char('-') + m_state->packageInfo().version;
}

bool SettingsViewModel::shareVisible() const
{
    return m_state->config().showShare(m_state->ninjaMode());
}

bool SettingsViewModel::siteVisible() const
{
    return m_state->config().showSite(m_state->ninjaMode());
}

bool SettingsViewModel::channelVisible() const
{
    return m_state->config().showChannel(m_state->ninjaMode());
}

bool SettingsViewModel::supportVisible() const
{
    return m_state->config().showSupport();
}

void SettingsViewModel::setConnectOnStart(bool on)
{
    m_connectOnStart = on;
    startUpdate(keyConnectOnStart, on);
}

void SettingsViewModel::setHideOnStart(bool on)
{
    m_hideOnStart = on;
    startUpdate(keyHideOnStart, on);
}

void SettingsViewModel::setSmartVpn(bool on)
{
    m_smartVpn = on;
    startUpdate(keySmartVpn, on);
}

void SettingsViewModel::setStartAtLogin(bool on)
{
    // The requested value shows first and is then replaced by what isEnabled() reports. If turning
    // it on fails and the system still says off, the switch goes on and back to off.
    m_startAtLogin = on;
    Q_EMIT switchesChanged();
    if (!m_loginStart.setEnabled(on)) {
        qCWarning(lcSettings).noquote() << QStringLiteral("Start at login not changed: ") + m_loginStart.error();
        if (m_notices)
            m_notices->showSnack(ErrorMessage::genericError());
    }
    m_startAtLogin = m_loginStart.isEnabled();
    Q_EMIT switchesChanged();
}

// The setters store the new value in its member before they call this, so a reader of the signal
// already gets it. The task's handle is dropped and the write finishes on its own.
void SettingsViewModel::startUpdate(const QString &key, bool value)
{
    // The switch moves before the write.
    Q_EMIT switchesChanged();
    updateSetting(key, value);
}

// The key is taken by value because it is compared again after the wait, when the caller's
// reference may be gone. An unknown key writes nothing and leaves `written` false.
QCoro::Task<> SettingsViewModel::updateSetting(QString key, bool value)
{
    QPointer<SettingsViewModel> self(this);
    Preferences &prefs = m_state->prefs();
    bool written = false;
    if (key == keyConnectOnStart)
        written = co_await prefs.setConnectOnStart(value);
    else if (key == keyHideOnStart)
        written = co_await prefs.setHideOnStart(value);
    else if (key == keySmartVpn)
        written = co_await prefs.setSmartVpn(value);
    // The object may have been destroyed during the write, so no member may be touched after the
    // wait before this test.
    if (!self)
        co_return;
    // A failed write leaves the switch where the user put it, and asks for no reconnect.
    if (written && key == keySmartVpn)
        m_state->requestVpnReconnect();
}

void SettingsViewModel::copyAppId()
{
    m_copy(appId());
    if (m_notices)
        m_notices->showSnack(QCoreApplication::translate("SettingsScreen", "ID copied to clipboard"));
}

void SettingsViewModel::share()
{
    m_copy(m_state->config().refText());
    if (m_notices)
        m_notices->showSnack(QCoreApplication::translate("SettingsScreen", "The link is copied to clipboard"));
}

void SettingsViewModel::openSite()
{
    // An address from the configuration wins over the built-in one; the channel follows the same
    // rule.
    openLink(QUrl(m_state->config().site().value_or(QString::fromUtf8(BuildSettings::siteUrl))));
}

void SettingsViewModel::openChannel()
{
    openLink(QUrl(m_state->config().channel().value_or(QString::fromUtf8(BuildSettings::channelUrl))));
}

void SettingsViewModel::openLink(const QUrl &url)
{
    // The tests run left to right, so the opener never gets an invalid or empty URL.
    if (!url.isValid() || url.isEmpty() || !m_openUrl(url)) {
        qCWarning(lcSettings).noquote() << QStringLiteral("Failed to open link: ") + url.toString();
        if (m_notices)
            m_notices->showSnack(ErrorMessage::genericError());
    }
}

void SettingsViewModel::handleSupportLinks()
{
    const auto rows = m_state->config().support();
    if (rows.isEmpty()) {
        if (m_notices)
            m_notices->showSnack(ErrorMessage::genericError());
        return;
    }
    // Both lists are refilled in one loop, so row i and link i belong together. The full link is
    // kept apart because the display form may have lost its scheme and query.
    m_supportRows.clear();
    m_supportLinks.clear();
    for (const auto &[name, link] : rows) {
        m_supportLinks.append(link);
        m_supportRows.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("display"), normalizeLink(link)}});
    }
    // The rows are announced before the dialog is requested, so it can open with the new list.
    Q_EMIT supportRowsChanged();
    Q_EMIT supportDialogRequested();
}

void SettingsViewModel::openSupportRow(int index)
{
    if (index < 0 || index >= m_supportLinks.size())
        return;
    // The greeting is added only at the tap, so the stored link stays as configured.
    const QString link = addParams(m_supportLinks.at(index), appId(), QString::fromUtf8(BuildSettings::messengerHost));
    openLink(QUrl(link));
}

QString SettingsViewModel::normalizeLink(const QString &link)
{
    QString text = link.trimmed();
    // A text with "@" is taken for a mail link and returns here, so a query in it stays.
    if (text.contains(QLatin1Char('@')))
        return text.remove(QStringLiteral("mailto:"));
    // "host/page?a=1" is cut to "host/page"; without a question mark the index is -1 and nothing
    // is cut.
    const qsizetype query = text.indexOf(QLatin1Char('?'));
    if (query >= 0)
        text.truncate(query);
    return text.remove(QStringLiteral("https://"));
}

QString SettingsViewModel::addParams(const QString &link, const QString &appId, const QString &messengerHost)
{
    // contains() is true for an empty text, so without the first test an empty host would match
    // every link.
    if (messengerHost.isEmpty() || !link.contains(messengerHost))
        return link;
    // The English greeting comes percent-encoded; the Russian one is plain
    // text with a real line feed, which QUrl encodes when the link opens.
    //: Keep the Russian text unencoded: "Здравствуйте, мой Tovra ID:" and a line feed.
    const QString greeting = QCoreApplication::translate("SettingsScreen", "Hello,%20my%20Tovra%20ID:%0A");
    return link + QStringLiteral("?text=") + greeting + appId;
}
