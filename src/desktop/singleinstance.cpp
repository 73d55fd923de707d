#include "singleinstance.h"

#include "control/controlprotocol.h"
#include "control/instancefolder.h"
#include "core/logging.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

namespace {

QByteArray line(std::string_view word)
{
    return QByteArray(word.data(), qsizetype(word.size())) + '\n';
}

} // namespace

SingleInstance::SingleInstance(const QString &preferencesFile, QObject *parent)
    : QObject(parent)
{
    const InstanceFolder::Result folder = InstanceFolder::resolve(true);
    if (folder.path.empty()) {
        m_folderError = QString::fromStdString(folder.error);
        return;
    }
    const std::string preferences = QFile::encodeName(preferencesFile).toStdString();
    const std::string socket = InstanceFolder::socketPath(folder.path, preferences);
    if (socket.size() > InstanceFolder::maxSocketPathLength()) {
        m_folderError = QStringLiteral("%1 is too long for a local socket").arg(QFile::decodeName(socket.c_str()));
        return;
    }
    m_socketPath = QFile::decodeName(socket.c_str());
    m_lockPath = QFile::decodeName(InstanceFolder::lockPath(folder.path, preferences).c_str());
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // The lock is held for the whole life of the first instance, however
    // long: a lock left by a process that died is recognised by its process
    // id, never by its age.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    m_server.reset();
    if (m_lock)
        m_lock->unlock();
}

bool SingleInstance::tryLock()
{
    if (m_lock->tryLock(0))
        return true;
    // A lock that names no owner (empty or cut short: its writer died before
    // finishing) can never be claimed back by its process id. QLockFile
    // removes it only when no living holder has it locked.
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_lock->error() == QLockFile::LockFailedError && !m_lock->getLockInfo(&pid, &host, &application)) {
        qCWarning(lcDesktop).noquote() << QStringLiteral("Removing an ownerless single-instance lock: ") + m_lockPath;
        if (m_lock->removeStaleLockFile())
            return m_lock->tryLock(0);
    }
    return false;
}

bool SingleInstance::claim()
{
    if (!m_lock) {
        qCWarning(lcDesktop).noquote() << QStringLiteral("Running without the single-instance lock: ") + m_folderError;
        return true;
    }
    if (!tryLock())
        return false;
    // A socket left by a first instance that crashed is in the way.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_socketPath))
        qCWarning(lcDesktop).noquote() << QStringLiteral("A second start cannot reach this one: ") + m_server->errorString();
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > ControlProtocol::maxRequestLength)
                    socket->abort();
                return;
            }
            // One request per connection: later bytes are not read.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            onRequest(socket, socket->readLine(ControlProtocol::maxRequestLength + 1).chopped(1));
        });
    }
}

void SingleInstance::onRequest(QLocalSocket *socket, const QByteArray &request)
{
    if (request == QByteArrayView(ControlProtocol::show.data(), qsizetype(ControlProtocol::show.size()))) {
        socket->write(line(ControlProtocol::showAnswer));
        socket->flush();
        Q_EMIT activationRequested();
        socket->disconnectFromServer();
        return;
    }
    if (m_handler) {
        m_handler(socket, request);
        return;
    }
    socket->disconnectFromServer();
}

bool SingleInstance::activateFirst(std::chrono::milliseconds limit)
{
    if (m_socketPath.isEmpty())
        return false;
    const QDeadlineTimer deadline(limit);
    // The first instance may hold the lock but not listen yet: try again
    // until the time is up.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(line(ControlProtocol::show));
            socket.flush();
            while (!socket.canReadLine() && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                ;
            if (socket.readLine(64) == line(ControlProtocol::showAnswer))
                return true;
        }
        QThread::msleep(50);
    }
    return false;
}
