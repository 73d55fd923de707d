#include "singleinstance.h"

#include "core/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace {

const QByteArray showRequest = "show\n";
const QByteArray showAnswer = "ok\n";

QString serverNameFor(const QString &key)
{
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("tovra-") + QString::fromLatin1(hash);
}

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent)
    : QObject(parent)
    , m_serverName(serverNameFor(key))
    , m_lock(QDir(QDir::tempPath()).filePath(m_serverName + QStringLiteral(".lock")))
{
    // The lock is held for the whole life of the first instance; a lock left
    // by a process that died is recognised by its process id.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    m_server.reset();
    m_lock.unlock();
}

bool SingleInstance::claim()
{
    if (!m_lock.tryLock(0))
        return false;
    // A socket left by a first instance that crashed is in the way.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_serverName))
        qCWarning(lcDesktop).noquote() << QStringLiteral("A second start cannot reach this one: ") + m_server->errorString();
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == showRequest) {
                socket->write(showAnswer);
                socket->flush();
                Q_EMIT activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::activateFirst(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // The first instance may hold the lock but not listen yet: try again
    // until the time is up.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(showRequest);
            socket.flush();
            while (!socket.canReadLine() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                ;
            if (socket.readLine(64) == showAnswer)
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}
