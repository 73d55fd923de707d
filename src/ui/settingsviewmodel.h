#pragma once

#include "desktop/loginstart.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>

class AppState;
class NoticeCenter;

// The settings screen's state: its switches, the app ID, which links show,
// and what each link does. The screen reads the preferences (and, for "Start
// at login", the system) once when it opens (loadSettings) and writes each
// switch change back at once.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Settings)
    QML_SINGLETON
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY switchesChanged)
    Q_PROPERTY(bool hideOnStart READ hideOnStart NOTIFY switchesChanged)
    Q_PROPERTY(bool smartVpn READ smartVpn NOTIFY switchesChanged)
    Q_PROPERTY(bool smartVpnVisible READ smartVpnVisible NOTIFY configChanged)
    // Read from the system (LoginStart), not from the preferences.
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY switchesChanged)
    Q_PROPERTY(QString appId READ appId CONSTANT)
    Q_PROPERTY(bool shareVisible READ shareVisible NOTIFY configChanged)
    Q_PROPERTY(bool siteVisible READ siteVisible NOTIFY configChanged)
    Q_PROPERTY(bool channelVisible READ channelVisible NOTIFY configChanged)
    Q_PROPERTY(bool supportVisible READ supportVisible NOTIFY configChanged)
    // The rows of the support dialog: maps with "name" and "display".
    Q_PROPERTY(QVariantList supportRows READ supportRows NOTIFY supportRowsChanged)

public:
    // Opens a link in the browser or mail program; false when it cannot.
    using UrlOpener = std::function<bool(const QUrl &)>;
    // Puts a text on the clipboard.
    using ClipboardWriter = std::function<void(const QString &)>;

    SettingsViewModel(AppState *state, NoticeCenter *notices, QObject *parent = nullptr);

    static SettingsViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(SettingsViewModel *instance);

    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void setClipboardWriter(ClipboardWriter writer) { m_copy = std::move(writer); }

    bool connectOnStart() const { return m_connectOnStart; }
    bool hideOnStart() const { return m_hideOnStart; }
    bool smartVpn() const { return m_smartVpn; }
    bool startAtLogin() const { return m_startAtLogin; }
    bool smartVpnVisible() const;
    // Desktop only, as "Hide at start".
    QString appId() const;
    bool shareVisible() const;
    bool siteVisible() const;
    bool channelVisible() const;
    bool supportVisible() const;
    QVariantList supportRows() const { return m_supportRows; }

    // Reads the switch values; the screen calls it when it opens.
    Q_INVOKABLE void loadSettings();

    Q_INVOKABLE void setConnectOnStart(bool on);
    Q_INVOKABLE void setHideOnStart(bool on);
    Q_INVOKABLE void setSmartVpn(bool on);
    // Adds or removes the login start entry; the switch then shows what the
    // system holds (a failed change moves it back, with the "Error" notice).
    Q_INVOKABLE void setStartAtLogin(bool on);

    Q_INVOKABLE void copyAppId();
    Q_INVOKABLE void share();
    Q_INVOKABLE void openSite();
    Q_INVOKABLE void openChannel();
    // The support link: fills supportRows and asks for the dialog, or shows
    // "Error" when the configuration has no usable support entry.
    Q_INVOKABLE void handleSupportLinks();
    // A tap on a row of the support dialog.
    Q_INVOKABLE void openSupportRow(int index);

    // The display form of a support link: a mail link without "mailto:", a
    // web link without its query and "https://".
    static QString normalizeLink(const QString &link);
    // A messenger short link gets a prefilled greeting (in the interface
    // language) with the app ID.
    static QString addParams(const QString &link, const QString &appId, const QString &messengerHost);

    // The write of the last switch change (tests wait for it).
    QCoro::Task<> updateSetting(QString key, bool value);

Q_SIGNALS:
    void switchesChanged();
    void configChanged();
    void supportRowsChanged();
    void supportDialogRequested();

private:
    void startUpdate(const QString &key, bool value);
    void openLink(const QUrl &url);

    AppState *m_state;
    QPointer<NoticeCenter> m_notices;
    UrlOpener m_openUrl;
    ClipboardWriter m_copy;
    bool m_connectOnStart = false;
    bool m_hideOnStart = false;
    bool m_smartVpn = false;
    bool m_startAtLogin = false;
    LoginStart m_loginStart;
    QVariantList m_supportRows;
    QStringList m_supportLinks;
};
