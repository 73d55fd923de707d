#include "systemtunnel.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QVariantMap>

using namespace TunnelProtocol;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectLimit = 2s;
// The daemon answers a start once the tunnel is up; the caller's own limit
// is shorter, this one only keeps a lost answer from waiting for ever.
constexpr auto kAnswerLimit = 60s;

QString text(const char *source)
{
    return QCoreApplication::translate("SystemTunnel", source);
}

} // namespace

SystemTunnel::SystemTunnel(QString socketPath, QObject *parent)
    : TunnelService(parent)
    , m_socketPath(std::move(socketPath))
{
}

SystemTunnel::~SystemTunnel()
{
    Q_EMIT changed();
}

bool SystemTunnel::isUserFacingRefusal(const QString &code)
{
    return code == Code::unavailable || code == Code::notPermitted || code == Code::needsAmneziaWg;
}

void SystemTunnel::throwUnavailable(const QString &detail) const
{
    qCWarning(lcTunnel).noquote() << "Tunnel service unavailable at" << m_socketPath + QStringLiteral(":") << detail;
    throw AppError::tunnelRefusal(Code::unavailable,
                                  text("The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld"));
}

QCoro::Task<> SystemTunnel::initialize(QString name, QString vpnName, QString appGroup)
{
    Q_UNUSED(name);
    Q_UNUSED(vpnName);
    Q_UNUSED(appGroup);
    co_await ensureConnected();
}

QCoro::Task<> SystemTunnel::ensureConnected()
{
    if (m_socket && m_accepted && m_socket->state() == QLocalSocket::ConnectedState)
        co_return;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_accepted = false;
    m_refusal.reset();
    m_reader = LineReader();

    QPointer<SystemTunnel> self(this);
    // A call that starts while this one waits replaces the socket and frees
    // it: the socket is only touched while it still exists.
    QPointer<QLocalSocket> socket = new QLocalSocket(this);
    m_socket = socket;
    connect(socket, &QLocalSocket::readyRead, this, &SystemTunnel::readLines);
    connect(socket, &QLocalSocket::disconnected, this, &SystemTunnel::connectionLost);
    socket->connectToServer(m_socketPath);
    const bool connected = co_await qCoro(socket.data()).waitForConnected(kConnectLimit);
    if (!self)
        co_return;
    if (!connected || !socket || m_socket != socket) {
        const QString error = socket ? socket->errorString() : QStringLiteral("replaced by a newer connection");
        if (socket && m_socket == socket) {
            m_socket = nullptr;
            socket->deleteLater();
        }
        throwUnavailable(error);
    }
    // The daemon's first line says whether it takes us.
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    while (!m_accepted && !m_refusal && m_socket == socket) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        co_await qCoro(this, &SystemTunnel::changed, left);
        if (!self)
            co_return;
    }
    if (m_refusal) {
        const QJsonObject error = m_refusal->value(QStringLiteral("error")).toObject();
        const QString code = error.value(QStringLiteral("code")).toString();
        qCWarning(lcTunnel).noquote() << "Tunnel service refused this program:" << error.value(QStringLiteral("message")).toString();
        if (code == Code::notPermitted)
            throw AppError::tunnelRefusal(code, text("The Tovra tunnel service refused this user. Add yourself to the group \"tovra\" and log in again."));
        throw AppError::tunnelRefusal(code, error.value(QStringLiteral("message")).toString());
    }
    if (!m_accepted)
        throwUnavailable(QStringLiteral("no greeting from the service"));
}

QCoro::Task<QJsonObject> SystemTunnel::request(QString op, QJsonObject fields)
{
    co_await ensureConnected();
    QPointer<SystemTunnel> self(this);
    const qint64 id = m_nextId++;
    const quint64 connection = m_connection;
    m_socket->write(TunnelProtocol::request(id, op, std::move(fields)));
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (true) {
        if (!self)
            throw AppError::state(QStringLiteral("The tunnel backend is gone"));
        if (auto it = m_answers.find(id); it != m_answers.end()) {
            QJsonObject answer = *it;
            m_answers.erase(it);
            co_return answer;
        }
        if (connection != m_connection)
            throwUnavailable(QStringLiteral("the connection ended before the answer"));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw AppError::timeout(QStringLiteral("The tunnel service did not answer"));
        co_await qCoro(this, &SystemTunnel::changed, left);
    }
}

QCoro::Task<QString> SystemTunnel::currentStage()
{
    QJsonObject answer;
    try {
        answer = co_await request(opStage, QJsonObject());
    } catch (const AppError &error) {
        // A daemon that restarted since the last request closed the old
        // connection; asking again is harmless for a query.
        if (error.code() != Code::unavailable)
            throw;
        m_accepted = false;
    }
    if (answer.isEmpty())
        answer = co_await request(opStage, QJsonObject());
    if (!answer.value(QStringLiteral("ok")).toBool())
        throw AppError::state(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
    co_return answer.value(QStringLiteral("stage")).toString();
}

QCoro::Task<> SystemTunnel::start(QString serverAddress, QString configText, QString extensionId)
{
    Q_UNUSED(extensionId);
    QJsonObject fields;
    fields.insert(QStringLiteral("config"), configText);
    fields.insert(QStringLiteral("server"), serverAddress);
    const QJsonObject answer = co_await request(opStart, std::move(fields));
    if (answer.value(QStringLiteral("ok")).toBool())
        co_return;
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    const QString code = error.value(QStringLiteral("code")).toString();
    if (code == Code::needsAmneziaWg)
        throw AppError::tunnelRefusal(code, text("This server needs AmneziaWG. Install the AmneziaWG tools (awg and amneziawg-go) and connect again."));
    throw AppError::tunnelRefusal(code, error.value(QStringLiteral("message")).toString());
}

QCoro::Task<> SystemTunnel::stop()
{
    const QJsonObject answer = co_await request(opStop, QJsonObject());
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        throw AppError::tunnelRefusal(error.value(QStringLiteral("code")).toString(), error.value(QStringLiteral("message")).toString());
    }
}

void SystemTunnel::readLines()
{
    if (!m_socket)
        return;
    bool tooLong = false;
    const QList<QByteArray> lines = m_reader.feed(m_socket->readAll(), &tooLong);
    if (tooLong)
        qCWarning(lcTunnel) << "Tunnel service sent an overlong line; skipped";
    for (const QByteArray &line : lines) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) {
            qCWarning(lcTunnel) << "Tunnel service sent a line that is not a JSON object; skipped";
            continue;
        }
        handleMessage(document.object());
    }
    if (!lines.isEmpty())
        Q_EMIT changed();
}

void SystemTunnel::handleMessage(const QJsonObject &message)
{
    if (message.contains(QStringLiteral("ok"))) {
        m_answers.insert(message.value(QStringLiteral("id")).toInteger(-1), message);
        return;
    }
    const QString name = message.value(QStringLiteral("event")).toString();
    if (name == eventHello) {
        m_accepted = true;
        const QString stage = message.value(QStringLiteral("stage")).toString();
        if (stage != m_stage) {
            m_stage = stage;
            Q_EMIT stageReported(stage);
        }
    } else if (name == eventRefused) {
        m_refusal = message;
    } else if (name == eventStage) {
        m_stage = message.value(QStringLiteral("stage")).toString();
        Q_EMIT stageReported(m_stage);
    } else if (name == eventTraffic) {
        Q_EMIT trafficReported(QVariantMap{{QStringLiteral("totalDownload"), message.value(QStringLiteral("rx")).toDouble()},
                                           {QStringLiteral("totalUpload"), message.value(QStringLiteral("tx")).toDouble()}});
    }
}

void SystemTunnel::connectionLost()
{
    ++m_connection;
    const bool wasAccepted = std::exchange(m_accepted, false);
    if (wasAccepted) {
        qCWarning(lcTunnel) << "Lost the connection to the tunnel service";
        // A daemon that goes away takes its tunnel down (or the next one
        // clears it): say so rather than keep a stale stage.
        if (m_stage != QLatin1String("disconnected")) {
            m_stage = QStringLiteral("disconnected");
            Q_EMIT stageReported(m_stage);
        }
    }
    Q_EMIT changed();
}
