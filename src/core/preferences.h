#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>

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
    // file whole: a writer killed mid-write, or one that runs out of disk
    // space, leaves the old file or the new one, and a write that did not
    // reach the disk whole reports false (the value stays in memory, and the
    // next write tries again with everything). A lock file that names no
    // owner is cleared at once.
    //
    // One store per file and process: QSettings caches what it read of a
    // file by name, and a second store opened on a file that was rewritten
    // at the same size within the same millisecond reads the old content.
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
    static QList<Key> allKeys();
    static QString keyName(Key key);
    static bool isValid(Key key, const QVariant &value);

    bool boolValue(Key key, bool fallback) const;
    qint64 intValue(Key key, qint64 fallback) const;
    QString stringValue(Key key, const QString &fallback) const;
    QCoro::Task<bool> write(Key key, QVariant value);
    // Writes every value to the file, whole or not at all; `failure` says why not.
    bool persist(QString *failure);

    QString m_path;
    QVariantMap m_values; // what the file holds after the next write
    qint64 m_changes = 0;          // writes to m_values so far
    qint64 m_persistedChanges = 0; // of which the file holds the effect
    bool m_lastWriteFailed = false;
};
