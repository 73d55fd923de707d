#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;

// One running client per preferences store. The first start holds a lock
// file and listens on a local socket, both in the user's private instance
// folder (InstanceFolder); a later start finds the lock taken, asks the first
// one to show its window and ends. tovractl's requests arrive on the same
// socket and go to the request handler.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // Serves one control request line (without its "\n") on `socket`. The
    // socket is deleted when the peer goes; the handler may keep writing
    // until then.
    using RequestHandler = std::function<void(QLocalSocket *socket, const QByteArray &request)>;

    // `preferencesFile` names what the instances share.
    explicit SingleInstance(const QString &preferencesFile, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first instance; it then listens for later starts.
    // Also true, with a warning in the log, when the user has no private
    // folder for the lock: a client then runs unguarded rather than not at all.
    bool claim();
    // Asks the first instance to show its window. True once it confirmed
    // within `limit`.
    bool activateFirst(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }

    // Empty when there is no private folder (folderError() says why).
    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }
    QString folderError() const { return m_folderError; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    bool tryLock();
    void onNewConnection();
    void onRequest(QLocalSocket *socket, const QByteArray &line);

    QString m_socketPath;
    QString m_lockPath;
    QString m_folderError;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    RequestHandler m_handler;
};
