/*
 * Serves tunnel requests on a local socket that is either created by listen() or taken over by
 * adopt(). Both ways of accepting lead to welcome(), which enters an admitted peer in m_clients;
 * from there readFrom() splits its input into lines and handleLine() answers them or hands them to
 * the runStart() and runStop() coroutines. The entry lives until the socket object is destroyed
 * and carries the counts that the limits are checked against. A coroutine can outlast both its
 * client and the server, so it holds guarded pointers to both. Everything sent to an admitted
 * client goes through send(), which drops one that falls too far behind.
 */
#include "tunnelserver.h"

#include "daemonlog.h"
#include "dedicatedfolder.h"
#include "tunnelconfig.h"
#include "tunnelengine.h"
#include "tunnelrequest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <algorithm>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TunnelProtocol;

TunnelServer::TunnelServer(TunnelEngine *engine, PeerPolicy policy, QObject *parent)
    : TunnelServer(engine, std::move(policy), Limits{}, parent)
{
}

TunnelServer::TunnelServer(TunnelEngine *engine, PeerPolicy policy, Limits limits, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_policy(std::move(policy))
    , m_limits(limits)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &TunnelServer::accept);
    // The state is read when the signal arrives, so the event tells what the engine reports at
    // that moment.
    connect(m_engine, &TunnelEngine::stateChanged, this, [this] { broadcast(TunnelProtocol::event(eventStage, stateFields())); });
    connect(m_engine, &TunnelEngine::traffic, this, [this](quint64 rx, quint64 tx) {
        // JSON numbers are doubles, which hold byte counts exactly up to 2^53.
        broadcast(TunnelProtocol::event(eventTraffic, {{Field::rx, double(rx)}, {Field::tx, double(tx)}}));
    });
}

// The file is removed only when listen() made it; an adopted socket's file stays for the next
// activation.
TunnelServer::~TunnelServer()
{
    m_server->close();
    if (m_ownsSocketFile)
        ::unlink(QFile::encodeName(m_path).constData());
}

QString TunnelServer::listen(const QString &path)
{
    warnIfNoGroup();
    if (const QString error = DedicatedFolder::prepare(QFileInfo(path).absolutePath(), m_policy.groupId(), 0750); !error.isEmpty())
        return error;
    if (const QString error = DedicatedFolder::clearSocketPath(path); !error.isEmpty())
        return error;
    // A socket file is created with 0777 less the umask, here 0660, so other users cannot connect
    // even in the moment before restrict() runs. The umask belongs to the whole process and is put
    // back at once.
    const mode_t previous = ::umask(0117);
    const bool listening = m_server->listen(path);
    ::umask(previous);
    if (!listening)
        return QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
    // Recorded before restrict(), so that the destructor removes the file even when that step
    // fails.
    m_path = path;
    m_ownsSocketFile = true;
    return restrict(path, 0660);
}

QString TunnelServer::adopt(int descriptor)
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    int type = 0;
    int listening = 0;
    socklen_t size = sizeof(int);
    // An unnamed socket reports a length that ends before sun_path, and an abstract one has a name
    // starting with NUL. Neither has a file whose folder, owner and mode could be set.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sun_family != AF_UNIX
        || length <= socklen_t(offsetof(sockaddr_un, sun_path)) || address.sun_path[0] == '\0')
        return QStringLiteral("the socket handed over is not a local socket with a path");
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM
        || ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return QStringLiteral("the socket handed over is not a listening stream socket");
    warnIfNoGroup();
    // A path that fills sun_path need not end in NUL, so its length is bounded by the array.
    const QString path = QFile::decodeName(QByteArray(address.sun_path, qstrnlen(address.sun_path, sizeof address.sun_path)));
    // The socket unit made both; they get the same owner and modes as ours.
    if (const QString error = DedicatedFolder::prepare(QFileInfo(path).absolutePath(), m_policy.groupId(), 0750); !error.isEmpty())
        return error;
    if (const QString error = restrict(path, 0660); !error.isEmpty())
        return error;
    // Accepted by hand: QLocalServer would remove the file when it closes,
    // and the socket unit's next activation needs it.
    if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0)
        return QStringLiteral("cannot serve on the socket handed over: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // The descriptor is non-blocking by now, which acceptHandedOver() relies on: its loop ends
    // when accept4() fails, and on a blocking socket that call would instead hold up the event
    // loop until another client came.
    m_handedOver = descriptor;
    m_handedOverNotifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
    connect(m_handedOverNotifier, &QSocketNotifier::activated, this, &TunnelServer::acceptHandedOver);
    m_path = path;
    m_ownsSocketFile = false;
    return {};
}

void TunnelServer::warnIfNoGroup() const
{
    if (!m_policy.groupId())
        qCWarning(lcDaemon).noquote() << "Group" << m_policy.groupName() << "does not exist; only root may use the tunnel service";
}

// Without the group, the file goes to group 0, so 0660 opens it to nobody new. The || stops at the
// first call that fails, so errno belongs to that call.
QString TunnelServer::restrict(const QString &path, mode_t mode) const
{
    const auto gid = m_policy.groupId();
    const QByteArray name = QFile::encodeName(path);
    const bool root = ::geteuid() == 0; // tests run it unprivileged: modes only
    if ((root && ::chown(name.constData(), 0, gid.value_or(0)) != 0) || ::chmod(name.constData(), mode) != 0)
        return QStringLiteral("cannot set the owner and mode of %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

void TunnelServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket *socket = m_server->nextPendingConnection())
        welcome(socket);
}

void TunnelServer::acceptHandedOver()
{
    for (;;) {
        const int fd = ::accept4(m_handedOver, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // none waiting, or it left already
        auto *socket = new QLocalSocket(this);
        // When the socket object does not take the descriptor, it is closed here and the next
        // client gets its turn.
        if (!socket->setSocketDescriptor(qintptr(fd))) {
            ::close(fd);
            delete socket;
            continue;
        }
        welcome(socket);
    }
}

void TunnelServer::welcome(QLocalSocket *socket)
{
    // Connected before any check, so that a peer that is turned away is freed in the same way as
    // an admitted one.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = PeerCredentials::of(int(socket->socketDescriptor()));
    if (!peer || !m_policy.allows(*peer)) {
        if (peer)
            qCWarning(lcDaemon).noquote() << "Refused a client: uid" << peer->uid << "pid" << peer->pid << "is neither root nor in group" << m_policy.groupName();
        else
            qCWarning(lcDaemon) << "Refused a client whose credentials could not be read";
        turnAway(socket, Code::notPermitted,
                 QStringLiteral("Only root and members of the group \"%1\" may use the Tovra tunnel service").arg(m_policy.groupName()));
        return;
    }
    // Closed connections count until their socket object is destroyed. With the default limits, a
    // uid with four open connections has its fifth turned away, even when fewer than 16 are open
    // in all.
    const auto sameUser = std::count_if(m_clients.cbegin(), m_clients.cend(), [&](const Client &c) { return c.uid == peer->uid; });
    if (m_clients.size() >= m_limits.connections || sameUser >= m_limits.connectionsPerUser) {
        qCWarning(lcDaemon).noquote() << "Turned away a client of uid" << peer->uid << "pid" << peer->pid << "over the connection limit";
        turnAway(socket, Code::busy, QStringLiteral("The Tovra tunnel service has too many connections open"));
        return;
    }
    qCInfo(lcDaemon).noquote() << "Client connected: uid" << peer->uid << "pid" << peer->pid;
    Client client;
    client.uid = peer->uid;
    // Entered before the signals are connected, since readFrom() and handleLine() ignore a socket
    // without an entry.
    m_clients.insert(socket, client);
    // What the line reader has not taken yet stays in the kernel's buffer,
    // which holds the writer up.
    socket->setReadBufferSize(m_limits.readBufferBytes);
    // The socket is already being destroyed when this runs, so the pointer serves only as the key.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_clients.remove(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    send(socket, TunnelProtocol::event(eventHello, stateFields()));
}

// The peer never enters m_clients, so no limit covers it later. The reason is written at once, and
// the connection is ended whether or not all of it went out.
void TunnelServer::turnAway(QLocalSocket *socket, const QString &code, const QString &message)
{
    socket->write(TunnelProtocol::event(eventRefused, {{Field::error, errorObject(code, message)}}));
    socket->flush();
    if (socket->bytesToWrite() > 0)
        socket->abort(); // a peer that does not read gets nothing to wait on
    else
        socket->disconnectFromServer();
}

void TunnelServer::readFrom(QLocalSocket *socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    bool tooLong = false;
    const QList<QByteArray> lines = it->reader.feed(socket->readAll(), &tooLong);
    QPointer<QLocalSocket> guard(socket);
    // The line's id is unknown, hence -1. Complete lines returned by the same feed are still
    // handled below.
    if (tooLong)
        send(guard, errorAnswer(-1, Code::tooLarge, QStringLiteral("A message is longer than %1 bytes").arg(maxLineBytes)));
    for (const QByteArray &line : lines) {
        // Answering an earlier line can drop the client through send(); its remaining lines are
        // then not acted on.
        if (!guard || guard->state() != QLocalSocket::ConnectedState)
            return;
        handleLine(guard, line);
    }
}

QJsonObject TunnelServer::stateFields() const
{
    QJsonObject fields{{Field::stage, m_engine->stage()}, {Field::protection, m_engine->protection()}};
    // A client started while the block is in force reaches the service API
    // through these, as the one before it did.
    if (m_engine->protection()) {
        QJsonArray allow;
        for (const AllowedEndpoint &endpoint : m_engine->allowed())
            allow.append(endpoint.toString());
        fields.insert(Field::allow, allow);
    }
    return fields;
}

// A stage request is answered on the spot and does not count as in flight; only starts and stops
// do.
void TunnelServer::handleLine(QPointer<QLocalSocket> socket, const QByteArray &line)
{
    ParsedTunnelRequest parsed = parseTunnelRequest(line);
    if (!parsed.request) {
        if (!parsed.refusal.isEmpty())
            send(socket, parsed.refusal);
        return;
    }
    TunnelRequest &request = *parsed.request;
    if (request.op == opStage) {
        send(socket, okAnswer(request.id, stateFields()));
        return;
    }
    const auto it = m_clients.find(socket.data());
    if (it == m_clients.end())
        return;
    // With the default of 8, a ninth start or stop is refused as busy while eight are unanswered.
    if (it->inFlight >= m_limits.requestsInFlight) {
        send(socket, errorAnswer(request.id, Code::busy, QStringLiteral("Too many requests at once; wait for the answers")));
        return;
    }
    // Counted before the call, because a QCoro task runs at once up to its first suspension: a
    // refused start reaches finished() before runStart() returns.
    ++it->inFlight;
    if (request.op == opStart)
        runStart(socket, std::move(request));
    else
        runStop(socket, std::move(request));
}

// Undoes the count made in handleLine(), so each way out of the coroutines must come here once
// while the server exists. The guarded pointer turns null with its socket, so a new client at the
// same address is not counted down by mistake.
void TunnelServer::finished(const QPointer<QLocalSocket> &socket)
{
    if (const auto it = m_clients.find(socket.data()); socket && it != m_clients.end())
        --it->inFlight;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// when references would dangle. A client that leaves does not cancel its start; only the answer is
// dropped.
QCoro::Task<> TunnelServer::runStart(QPointer<QLocalSocket> socket, TunnelRequest request)
{
    QPointer<TunnelServer> self(this);
    // Refused before a configuration of up to 4 MiB is read for nothing.
    if (m_engine->busy()) {
        send(socket, errorAnswer(request.id, Code::busy, QString::fromLatin1(kBusyMessage), stateFields()));
        finished(socket);
        co_return;
    }
    auto parsed = TunnelConfigParser::parse(request.config);
    // The request stays in the coroutine's frame until the start ends, so the text with its keys
    // is let go now. The allow list is still needed below.
    request.config.clear();
    if (!parsed.config) {
        qCWarning(lcDaemon).noquote() << "Refused a configuration:" << parsed.error;
        send(socket, errorAnswer(request.id, Code::badConfig, QStringLiteral("The configuration was refused: %1").arg(parsed.error), stateFields()));
        finished(socket);
        co_return;
    }
    try {
        co_await m_engine->start(std::move(*parsed.config), request.allow);
        // The server may have been destroyed during the wait, so its members are used only after
        // this check.
        if (self)
            send(socket, okAnswer(request.id, stateFields()));
    } catch (const EngineError &error) {
        // EngineError is itself a std::exception, so its handler must come first for the client to
        // get the engine's own code instead of the general one.
        qCWarning(lcDaemon).noquote() << "Start failed:" << error.message();
        if (self)
            send(socket, errorAnswer(request.id, error.code(), error.message(), stateFields()));
    } catch (const std::exception &error) {
        qCWarning(lcDaemon).noquote() << "Start failed:" << error.what();
        if (self)
            send(socket, errorAnswer(request.id, Code::system, QString::fromLocal8Bit(error.what()), stateFields()));
    }
    if (self)
        finished(socket);
}

// There is no busy check as in runStart(), because a stop may overtake a start in flight, which
// the engine then abandons.
QCoro::Task<> TunnelServer::runStop(QPointer<QLocalSocket> socket, TunnelRequest request)
{
    QPointer<TunnelServer> self(this);
    try {
        co_await m_engine->stop(request.keepProtection);
        if (self)
            send(socket, okAnswer(request.id, stateFields()));
    } catch (const EngineError &error) {
        qCWarning(lcDaemon).noquote() << "Stop failed:" << error.message();
        // The state goes along with the error: after a failed stop the tunnel can be down with
        // protection still in force, and these fields tell the client so.
        if (self)
            send(socket, errorAnswer(request.id, error.code(), error.message(), stateFields()));
    } catch (const std::exception &error) {
        qCWarning(lcDaemon).noquote() << "Stop failed:" << error.what();
        if (self)
            send(socket, errorAnswer(request.id, Code::system, QString::fromLocal8Bit(error.what()), stateFields()));
    }
    if (self)
        finished(socket);
}

// A send() that aborts a client does not disturb this loop: the socket is deleted later from the
// event loop, and only then is its entry removed.
void TunnelServer::broadcast(const QByteArray &line)
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        send(QPointer<QLocalSocket>(it.key()), line);
}

void TunnelServer::send(const QPointer<QLocalSocket> &socket, const QByteArray &line)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;
    socket->write(line);
    // Checked after the write, so the line just queued counts too. Aborting discards the whole
    // backlog, which keeps a client that never reads from growing the daemon's memory with each
    // event.
    if (socket->bytesToWrite() > m_limits.unsentBytes) {
        qCWarning(lcDaemon) << "Dropped a client that does not read its answers";
        socket->abort();
    }
}
