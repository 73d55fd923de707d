#include "systemtunnel.h"

#include "core/async.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>

using namespace TunnelProtocol;
using namespace std::chrono_literals;

namespace {

// Connecting and the daemon's greeting, together.
constexpr auto kAttachLimit = 2s;
// The daemon answers a start once the tunnel is up; the caller's own limit
// is shorter, this one only keeps a lost answer from waiting for ever.
constexpr auto kAnswerLimit = 60s;

// Texts are marked where they stand, so that lupdate keeps them.
QString text(const char *source)
{
    return QCoreApplication::translate("SystemTunnel", source);
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

QString errorMessage(const QJsonObject &answer)
{
    return answer.value(Field::error).toObject().value(QStringLiteral("message")).toString();
}

QString errorCode(const QJsonObject &answer)
{
    return answer.value(Field::error).toObject().value(QStringLiteral("code")).toString();
}

// A refusal the user has to act on, in the user's language; the daemon's own
// words (English) for the rest.
AppError refusal(const QString &code, const QString &daemonMessage)
{
    if (code == Code::notPermitted)
        return AppError::tunnelRefusal(code, text(QT_TRANSLATE_NOOP("SystemTunnel", "The Tovra tunnel service refused this user. Add yourself to the group \"tovra\" and log in again.")));
    if (code == Code::needsAmneziaWg)
        return AppError::tunnelRefusal(code, text(QT_TRANSLATE_NOOP("SystemTunnel", "This server needs AmneziaWG. Install the AmneziaWG tools (awg and amneziawg-go) and connect again.")));
    if (code == Code::serverUnreachable)
        return AppError::tunnelRefusal(code, text(QT_TRANSLATE_NOOP("SystemTunnel", "The VPN server did not answer. Try again later or choose another region.")));
    if (code == Code::dnsUnavailable)
        return AppError::tunnelRefusal(code, text(QT_TRANSLATE_NOOP("SystemTunnel", "The tunnel's DNS could not be set on this system, so Tovra did not connect. Install systemd-resolved or resolvconf and connect again.")));
    return AppError::tunnelRefusal(code, daemonMessage);
}

} // namespace

SystemTunnel::SystemTunnel(QString socketPath, std::chrono::milliseconds reattachInterval, QObject *parent)
    : TunnelService(parent)
    , m_socketPath(std::move(socketPath))
{
    m_attachLimit.setSingleShot(true);
    m_attachLimit.setInterval(kAttachLimit);
    connect(&m_attachLimit, &QTimer::timeout, this, [this] { failAttach(unavailable(), QStringLiteral("no greeting from the service")); });
    m_reattach.setInterval(reattachInterval);
    connect(&m_reattach, &QTimer::timeout, this, [this] {
        if (!m_attaching && !isAttached())
            beginAttach();
    });
}

SystemTunnel::~SystemTunnel()
{
    // Waiters end through Async::waitForSignal, which sees this object go.
    if (m_socket)
        m_socket->disconnect(this);
}

AppError SystemTunnel::unavailable()
{
    return AppError::tunnelRefusal(Code::unavailable,
                                   text(QT_TRANSLATE_NOOP("SystemTunnel", "The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld")));
}

QCoro::Task<> SystemTunnel::initialize(QString name, QString vpnName, QString appGroup)
{
    Q_UNUSED(name);
    Q_UNUSED(vpnName);
    Q_UNUSED(appGroup);
    m_watching = true;
    co_await ensureAttached();
}

// ---------------------------------------------------------------------------
// The connection

void SystemTunnel::beginAttach()
{
    dropSocket();
    m_attached = false;
    m_attaching = true;
    ++m_attempt;
    m_inbox.reset();

    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &SystemTunnel::readLines);
    connect(m_socket, &QLocalSocket::disconnected, this, &SystemTunnel::connectionLost);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &SystemTunnel::onSocketError);
    m_attachLimit.start();
    // May fail at once (no such socket, no permission): onSocketError then
    // ends the attempt before this returns.
    m_socket->connectToServer(m_socketPath);
}

void SystemTunnel::onSocketError(QLocalSocket::LocalSocketError error)
{
    if (!m_attaching)
        return; // a connection that was up: connectionLost follows
    if (error == QLocalSocket::SocketAccessError) {
        // The socket's folder or the socket itself is closed to this user:
        // not in the service's group, or joined it and not logged in since.
        failAttach(AppError::tunnelRefusal(
                       Code::notPermitted, text(QT_TRANSLATE_NOOP("SystemTunnel", "This user may not use the Tovra tunnel service. Add yourself to the group \"tovra\" and log in again."))),
                   QStringLiteral("no permission to use the socket"));
        return;
    }
    failAttach(unavailable(), m_socket ? m_socket->errorString() : QString());
}

void SystemTunnel::failAttach(AppError failure, const QString &detail)
{
    if (!m_attaching)
        return;
    m_attaching = false;
    m_attachLimit.stop();
    const bool missing = failure.code() == Code::unavailable;
    // Logged once per absence, not once per attempt of the watch.
    if (!missing || !m_missing)
        qCWarning(lcTunnel).noquote() << "Tunnel service at" << m_socketPath << "cannot be used:" << detail;
    dropSocket();
    m_lastFailure = std::move(failure);
    if (missing) {
        m_missing = true;
        if (m_watching)
            m_reattach.start();
    } else {
        // Refused: asking again every few seconds changes nothing until the
        // user logs in again; the next request asks once more.
        m_reattach.stop();
    }
    Q_EMIT changed();
}

void SystemTunnel::completeAttach()
{
    if (!m_attaching)
        return;
    m_attaching = false;
    m_attachLimit.stop();
    m_attached = true;
    m_lastFailure.reset();
    m_reattach.stop();
    const bool returned = std::exchange(m_missing, false);
    if (returned)
        qCInfo(lcTunnel) << "The tunnel service answers again";
    Q_EMIT changed();
    if (returned)
        Q_EMIT serviceReturned();
}

void SystemTunnel::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

QCoro::Task<> SystemTunnel::ensureAttached()
{
    if (isAttached())
        co_return;
    QPointer<SystemTunnel> self(this);
    if (!m_attaching)
        beginAttach();
    // Every caller waits for the one attempt under way; nobody replaces the
    // socket another caller waits on.
    const quint64 attempt = m_attempt;
    while (m_attaching && m_attempt == attempt) {
        co_await Async::waitForSignal(this, &SystemTunnel::changed, kAttachLimit + 1s);
        if (!self)
            throw AppError::state(QStringLiteral("The tunnel backend is gone"));
    }
    if (isAttached())
        co_return;
    throw m_lastFailure.value_or(unavailable());
}

void SystemTunnel::connectionLost()
{
    ++m_connection;
    const bool wasAttached = std::exchange(m_attached, false);
    if (m_attaching) {
        failAttach(unavailable(), QStringLiteral("the service closed the connection before its greeting"));
        return;
    }
    dropSocket();
    if (wasAttached) {
        qCWarning(lcTunnel) << "Lost the connection to the tunnel service";
        m_missing = true;
        QPointer<SystemTunnel> self(this);
        Q_EMIT serviceLost();
        // A daemon that goes away takes its tunnel down (or the next one
        // clears it): say so rather than keep a stale stage.
        if (self && m_stage != TunnelStage::Disconnected) {
            m_stage = TunnelStage::Disconnected;
            Q_EMIT stageReported(m_stage);
        }
        if (!self)
            return;
        if (m_watching)
            m_reattach.start();
    }
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------
// Requests

QCoro::Task<QJsonObject> SystemTunnel::request(QString op, QJsonObject fields)
{
    QPointer<SystemTunnel> self(this);
    co_await ensureAttached();
    const qint64 id = m_nextId++;
    const quint64 connection = m_connection;
    m_inbox.expect(id);
    m_socket->write(TunnelProtocol::request(id, op, std::move(fields)));
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (true) {
        if (std::optional<QJsonObject> answer = m_inbox.take(id))
            co_return *answer;
        if (connection != m_connection) {
            m_inbox.forget(id);
            qCWarning(lcTunnel) << "The tunnel service's connection ended before its answer";
            throw unavailable();
        }
        const auto left = leftUntil(deadline);
        if (left.count() <= 0) {
            m_inbox.forget(id);
            throw AppError::timeout(QStringLiteral("The tunnel service did not answer"));
        }
        co_await Async::waitForSignal(this, &SystemTunnel::changed, left);
        if (!self)
            throw AppError::state(QStringLiteral("The tunnel backend is gone"));
    }
}

QCoro::Task<TunnelStage> SystemTunnel::currentStage()
{
    QPointer<SystemTunnel> self(this);
    QJsonObject answer;
    try {
        answer = co_await request(opStage, QJsonObject());
    } catch (const AppError &error) {
        // A daemon that restarted since the last request closed the old
        // connection; asking again is harmless for a query.
        if (error.code() != Code::unavailable || !self)
            throw;
    }
    if (answer.isEmpty())
        answer = co_await request(opStage, QJsonObject());
    noteProtection(answer);
    if (!answer.value(QStringLiteral("ok")).toBool())
        throw AppError::state(errorMessage(answer));
    co_return ServiceInbox::stageOf(answer.value(Field::stage).toString()).value_or(TunnelStage::Disconnected);
}

QCoro::Task<> SystemTunnel::start(TunnelStartRequest request)
{
    QJsonObject fields;
    fields.insert(Field::config, request.configText);
    fields.insert(Field::server, request.serverAddress);
    // The service refuses a longer list; the first ones are the ones a
    // rebuild reaches for first.
    if (request.reachableWhileBlocked.size() > maxAllow)
        qCWarning(lcTunnel) << "Only the first" << maxAllow << "of" << request.reachableWhileBlocked.size()
                            << "service endpoints stay reachable while leak protection blocks";
    fields.insert(Field::allow, QJsonArray::fromStringList(request.reachableWhileBlocked.mid(0, maxAllow)));
    QPointer<SystemTunnel> self(this);
    const QJsonObject answer = co_await this->request(opStart, std::move(fields));
    if (self)
        noteProtection(answer);
    if (!answer.value(QStringLiteral("ok")).toBool())
        throw refusal(errorCode(answer), errorMessage(answer));
}

QCoro::Task<> SystemTunnel::stop(TunnelStopMode mode)
{
    QJsonObject fields;
    fields.insert(Field::keepProtection, mode == TunnelStopMode::KeepProtection);
    QPointer<SystemTunnel> self(this);
    const QJsonObject answer = co_await request(opStop, std::move(fields));
    if (self)
        noteProtection(answer);
    if (!answer.value(QStringLiteral("ok")).toBool())
        throw refusal(errorCode(answer), errorMessage(answer));
}

void SystemTunnel::noteProtection(const QJsonObject &answer)
{
    // Only the service knows whether its block is in force: a stop that
    // failed, or one overtaken by another client's start, may leave it. An
    // answer that does not say (a failure, an older service) changes nothing.
    if (const QJsonValue protection = answer.value(Field::protection); protection.isBool())
        m_protection = protection.toBool();
}

// ---------------------------------------------------------------------------
// What the daemon sends

void SystemTunnel::readLines()
{
    if (!m_socket)
        return;
    QPointer<SystemTunnel> self(this);
    const QList<ServiceInbox::Message> messages = m_inbox.feed(m_socket->readAll());
    for (const ServiceInbox::Message &message : messages) {
        handle(message);
        // A handler may have closed the connection or destroyed this object.
        if (!self)
            return;
    }
    if (!messages.isEmpty())
        Q_EMIT changed();
}

void SystemTunnel::handle(const ServiceInbox::Message &message)
{
    using Kind = ServiceInbox::Message::Kind;
    switch (message.kind) {
    case Kind::Answer:
        if (!message.held)
            qCWarning(lcTunnel) << "Tunnel service answered a request nobody waits for (id" << message.id << "); dropped";
        return;
    case Kind::Skipped:
        qCWarning(lcTunnel).noquote() << "Tunnel service sent" << message.text + QStringLiteral("; skipped");
        return;
    case Kind::Refused:
        failAttach(refusal(message.code, message.text), QStringLiteral("refused: ") + message.text);
        return;
    case Kind::Hello:
    case Kind::Stage: {
        if (message.protection)
            m_protection = *message.protection;
        const bool changedStage = message.stage != m_stage;
        m_stage = message.stage;
        QPointer<SystemTunnel> self(this);
        // Every stage event is passed on; the greeting only when it tells
        // something new.
        if (message.kind == Kind::Stage || changedStage)
            Q_EMIT stageReported(m_stage);
        if (self && message.kind == Kind::Hello)
            completeAttach();
        return;
    }
    case Kind::Traffic:
        Q_EMIT trafficReported(message.traffic);
        return;
    }
}
