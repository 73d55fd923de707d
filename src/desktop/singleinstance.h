#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <chrono>
#include <memory>

// One running client per preferences store. The first start holds a lock
// file and listens on a local socket; a later start finds the lock taken,
// asks the first one to show its window and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // `key` names what the instances share (the preferences file path).
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first instance; it then listens for later starts.
    bool claim();
    // Asks the first instance to show its window. True once it confirmed
    // within `limit`.
    bool activateFirst(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    void onNewConnection();

    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
