#pragma once

#include "adddevicedialogmodel.h"
#include "codelogindialogmodel.h"
#include "emaillogindialogmodel.h"
#include "purchasedialogmodel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class AccountApi;
class AppState;
class NoticeCenter;
class ServiceClient;
class ServiceConfig;

// The profile screen: the subscription card, the devices section with its
// rows, the pull-to-refresh reload, copying an identifier and removing a
// device. The four account dialogs hang off it. Everything shown is read
// from the shared configuration when it is asked for.
class ProfileViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Profile)
    QML_SINGLETON
    // The configuration is loaded: the devices section is shown.
    Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY changed)
    // Subscription card
    Q_PROPERTY(bool isPurchased READ isPurchased NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString purchasedText READ purchasedText NOTIFY changed)
    // Devices section
    Q_PROPERTY(bool canAddDevice READ canAddDevice NOTIFY changed)
    Q_PROPERTY(QString limitText READ limitText NOTIFY changed)
    Q_PROPERTY(bool showLoginByCode READ showLoginByCode NOTIFY changed)
    Q_PROPERTY(bool showLoginByEmail READ showLoginByEmail NOTIFY changed)
    // One map per device entry, in the service's order: deviceId,
    // isThisDevice, statusText.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // How far the list must be pulled down past its top to reload.
    Q_PROPERTY(double pullThreshold READ pullThreshold CONSTANT)
    Q_PROPERTY(AddDeviceDialogModel *addDeviceDialog READ addDeviceDialog CONSTANT)
    Q_PROPERTY(CodeLoginDialogModel *codeLoginDialog READ codeLoginDialog CONSTANT)
    Q_PROPERTY(EmailLoginDialogModel *emailLoginDialog READ emailLoginDialog CONSTANT)
    Q_PROPERTY(PurchaseDialogModel *purchaseDialog READ purchaseDialog CONSTANT)

public:
    ProfileViewModel(AppState *state, NoticeCenter *notices, QObject *parent = nullptr);
    ~ProfileViewModel() override;

    static ProfileViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(ProfileViewModel *instance);

    // The service the account requests and reloads go to; without one they
    // only log that nothing can be sent.
    void setService(ServiceClient *service);
    AccountApi *api() const { return m_api.get(); }
    AppState *state() const { return m_state; }

    bool hasConfig() const;
    bool isPurchased() const;
    QString badgeText() const;
    QString purchasedText() const;
    bool canAddDevice() const;
    QString limitText() const;
    bool showLoginByCode() const;
    bool showLoginByEmail() const;
    QVariantList devices() const;
    bool isRefreshing() const { return m_isRefreshing; }
    double pullThreshold() const { return 70; }

    AddDeviceDialogModel *addDeviceDialog() const { return m_addDevice.get(); }
    CodeLoginDialogModel *codeLoginDialog() const { return m_codeLogin.get(); }
    EmailLoginDialogModel *emailLoginDialog() const { return m_emailLogin.get(); }
    PurchaseDialogModel *purchaseDialog() const { return m_purchase.get(); }

    // The status line of a device row and the date on the card, for a
    // configuration and a locale.
    static QString lastSeenText(const QString &lastSeen, const QString &localeName);
    static QString purchasedText(const ServiceConfig &config, const QString &localeName);

    // Pull to refresh (and F5): reloads the configuration and shows a failure
    // as a notice. Does nothing while a reload of its own runs.
    Q_INVOKABLE void refresh();
    // The card's refresh button: the same reload, failures unseen.
    Q_INVOKABLE void refreshSubscription();
    Q_INVOKABLE void copyDeviceId(const QString &deviceId);
    // A row's remove button: the confirmation dialog opens for that device.
    Q_INVOKABLE void askToRemove(const QString &deviceId);
    // The removal dialog's "Remove": removalSucceeded closes it.
    Q_INVOKABLE void removeDevice(const QString &deviceId);

    // For the dialogs: a notice, and a configuration reload whose failure is
    // logged only. Yields whether it succeeded.
    void showNotice(const QString &text);
    QCoro::Task<bool> reloadConfig();
    // The awaitable pieces of refresh() and removeDevice(), for tests.
    QCoro::Task<> doRefresh(bool showFailure);
    QCoro::Task<> doRemoveDevice(QString deviceId);

Q_SIGNALS:
    void changed();
    void isRefreshingChanged();
    void removalConfirmationRequested(const QString &deviceId);
    void removalSucceeded(const QString &deviceId);

private:
    void setRefreshing(bool on);

    AppState *m_state;
    QPointer<NoticeCenter> m_notices;
    QPointer<ServiceClient> m_service;
    std::unique_ptr<AccountApi> m_api;
    bool m_isRefreshing = false;
    std::unique_ptr<AddDeviceDialogModel> m_addDevice;
    std::unique_ptr<CodeLoginDialogModel> m_codeLogin;
    std::unique_ptr<EmailLoginDialogModel> m_emailLogin;
    std::unique_ptr<PurchaseDialogModel> m_purchase;
};
