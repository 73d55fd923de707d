#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// The stand-in's account model, in memory: devices, the accounts (shared
// subscriptions) they belong to, join codes, e-mail sign-in codes and
// payment orders. Enough to walk the client's account flows for real.
class DemoAccounts
{
public:
    using Json = nlohmann::ordered_json;

    struct Device {
        QString deviceId;
        QString accountId;
        QDateTime lastSeen;
        QString privateKey; // a random key made for the demo, base64
        QString address;
    };

    struct Account {
        QString id;
        QString email; // empty: not reachable by e-mail sign-in
        QDateTime paidUntil;
        int deviceLimit = 3;
        QStringList devices; // in the order they joined
    };

    struct Order {
        QString deviceId;
        int months = 0;
        QString method;
        int deviceLimit = 0;
        bool paid = false;
    };

    enum class Result { Ok, NotFound, LimitReached, NotAllowed };

    DemoAccounts();

    // Time source; the system clock unless a test sets one.
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }
    QDateTime now() const { return m_now(); }

    // Days of subscription a device seen for the first time gets.
    void setTrialDays(int days) { m_trialDays = days; }
    // The code every e-mail sign-in gets (the demo mails nothing).
    void setEmailCode(const QString &code) { m_emailCode = code; }
    QString emailCode() const { return m_emailCode; }

    // The device, registered with an account of its own on first sight.
    Device &device(const QString &deviceId);
    bool hasDevice(const QString &deviceId) const { return m_devices.contains(deviceId); }
    Account &accountOf(const QString &deviceId);
    std::optional<Account> accountByEmail(const QString &email) const;
    // Adds an account reachable by e-mail, with the given devices.
    Account &addAccount(const QString &email, int paidDays, int deviceLimit, const QStringList &devices);
    // For trying the account screens by hand: puts `deviceId` on a shared
    // subscription for five devices with two others seen days ago.
    void seedHousehold(const QString &deviceId);
    // A join code that never runs out, for the e-mail account.
    static QString demoJoinCode() { return QStringLiteral("246810"); }

    QString makeJoinCode(const QString &deviceId);
    Result join(const QString &deviceId, const QString &code);
    Result remove(const QString &deviceId, const QString &deviceToRemove);

    // E-mail sign-in: the code is issued only for an address an account has.
    std::optional<QString> issueEmailCode(const QString &email);
    Result verifyEmailCode(const QString &email, const QString &code, const QString &deviceId);

    QString createOrder(const QString &deviceId, int months, const QString &method, int deviceLimit);
    std::optional<Order> order(const QString &id) const;
    // Pays an order: extends the paid period and sets the device limit.
    bool payOrder(const QString &id);

    // The configuration document of a device.
    Json configFor(const QString &deviceId, const QString &region, const QString &locale);
    Json regions(bool russian) const;
    static const QList<int> &deviceLimits();
    Json paymentMethods(bool russian) const;

private:
    Account &newAccount(const QString &email, const QDateTime &paidUntil, int deviceLimit);
    void moveDevice(const QString &deviceId, const QString &accountId);
    QString randomKey() const;

    std::function<QDateTime()> m_now;
    int m_trialDays = 7;
    QString m_emailCode = QStringLiteral("123456");
    QString m_serverPublicKey;
    int m_nextAddress = 2;
    int m_nextAccount = 1;
    int m_nextOrder = 1;
    QHash<QString, Device> m_devices;
    QMap<QString, Account> m_accounts;
    QHash<QString, QString> m_joinCodes;  // code -> account id
    QHash<QString, QString> m_emailCodes; // e-mail -> code
    QHash<QString, Order> m_orders;
};
