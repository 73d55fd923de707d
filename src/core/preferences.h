#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSettings>
#include <QVariantMap>

#include <memory>
#include <optional>

// The local preferences store. Every key the product keeps is a typed member
// here; nothing else writes the settings file. Values are read once into
// memory; reads answer from memory, writes update memory at once and are
// written through to the file. A caller may co_await a write's result.
class Preferences : public QObject
{
    Q_OBJECT
public:
    // Opens the store at `filePath` (INI format). A damaged or unreadable file
    // yields the defaults and one log line; it is set aside as
    // `filePath`.damaged and the next write makes a whole new file. Values of
    // the wrong type read as their defaults (one log line for all of them)
    // and are dropped from the file at the next write. Writes replace the
    // file atomically: a writer killed mid-write leaves the old file or the
    // new one.
    explicit Preferences(const QString &filePath, QObject *parent = nullptr);
    ~Preferences() override;

    // The default store location for this user.
    static QString defaultFilePath();

    // Where the service's hosts were last reached, as ApiEndpoints::toText writes it.
    QString apiEndpoints() const { return stringValue(Key::ApiEndpoints, QString()); }
    bool connectOnStart() const { return boolValue(Key::ConnectOnStart, false); }
    bool consentGiven() const { return boolValue(Key::ConsentGiven, false); }
    bool hideOnStart() const { return boolValue(Key::HideOnStart, false); }
    qint64 lastVersionCheck() const { return intValue(Key::LastVersionCheck, 0); }
    QString region() const { return stringValue(Key::Region, QStringLiteral("auto")); }
    bool reviewAsked() const { return boolValue(Key::ReviewAsked, false); }
    // No value: the user never chose and the configuration decides.
    std::optional<bool> smartVpn() const;
    QString smartVpnRuList() const { return stringValue(Key::SmartVpnRuList, QString()); }
    qint64 smartVpnUpdatedAt() const { return intValue(Key::SmartVpnUpdatedAt, 0); }

    QCoro::Task<bool> setApiEndpoints(const QString &value) { return write(Key::ApiEndpoints, value); }
    QCoro::Task<bool> setConnectOnStart(bool value) { return write(Key::ConnectOnStart, value); }
    QCoro::Task<bool> setConsentGiven(bool value) { return write(Key::ConsentGiven, value); }
    QCoro::Task<bool> setHideOnStart(bool value) { return write(Key::HideOnStart, value); }
    QCoro::Task<bool> setLastVersionCheck(qint64 value) { return write(Key::LastVersionCheck, value); }
    QCoro::Task<bool> setRegion(const QString &value) { return write(Key::Region, value); }
    QCoro::Task<bool> setReviewAsked(bool value) { return write(Key::ReviewAsked, value); }
    QCoro::Task<bool> setSmartVpn(bool value) { return write(Key::SmartVpn, value); }
    QCoro::Task<bool> setSmartVpnRuList(const QString &value) { return write(Key::SmartVpnRuList, value); }
    QCoro::Task<bool> setSmartVpnUpdatedAt(qint64 value) { return write(Key::SmartVpnUpdatedAt, value); }

    QString filePath() const;

Q_SIGNALS:
    void changed(const QString &key);

private:
    enum class Key { ApiEndpoints, ConnectOnStart, ConsentGiven, HideOnStart, LastVersionCheck, Region, ReviewAsked, SmartVpn, SmartVpnRuList, SmartVpnUpdatedAt };
    static QString keyName(Key key);
    static bool isValid(Key key, const QVariant &value);

    bool boolValue(Key key, bool fallback) const;
    qint64 intValue(Key key, qint64 fallback) const;
    QString stringValue(Key key, const QString &fallback) const;
    QCoro::Task<bool> write(Key key, QVariant value);

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_values;
    QStringList m_invalidKeys; // removed from the file by the next write
};
