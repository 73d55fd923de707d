#include "vpnhealthprobe.h"

#include "core/async.h"
#include "core/logging.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>

using std::chrono::milliseconds;

namespace {

milliseconds remaining(const QDeadlineTimer &deadline)
{
    return milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

// Dotted decimal only: four parts of one to three ASCII digits, each at most
// 255. Short forms ("127.1"), hexadecimal and leading zeros are refused: the
// usual parsers read "010" as octal, which is not what a configuration means.
std::optional<QHostAddress> parseIpv4(const QString &text)
{
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0')))
            return std::nullopt;
        const bool digits = std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
        if (!digits)
            return std::nullopt;
        const uint number = part.toUInt();
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | number;
    }
    return QHostAddress(value);
}

// A standard query with only RD set: one question, NS records of the root
// zone, class IN.
QByteArray rootNsQuery(quint16 id)
{
    const char bytes[] = {
        char(id >> 8), char(id & 0xff), // identifier, high byte first
        1, 0,                           // flags: recursion desired
        0, 1, 0, 0, 0, 0, 0, 0,         // one question, no other records
        0,                              // the root name
        0, 2,                           // type NS
        0, 1,                           // class IN
    };
    return QByteArray(bytes, sizeof bytes);
}

bool isResponseTo(const QNetworkDatagram &datagram, const QHostAddress &server, quint16 port, quint16 id)
{
    const QByteArray data = datagram.data();
    return datagram.senderAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4)
        && datagram.senderPort() == int(port)
        && data.size() >= 12
        && quint8(data[0]) == (id >> 8)
        && quint8(data[1]) == (id & 0xff)
        && (quint8(data[2]) & 0x80) != 0;
}

} // namespace

QCoro::Task<bool> VpnHealthProbe::tcp(ProbeTargets targets, milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QTcpSocket socket;
    socket.connectToHost(targets.tcpAddress, targets.tcpPort);
    // Connected or given up: a refusal or an unreachable network ends the
    // wait at once, only silence runs into the limit.
    bool timedOut = false;
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
        const auto waited = co_await Async::waitForSignal(&socket, &QAbstractSocket::stateChanged, remaining(deadline));
        if (waited != Async::WaitResult::Signalled) {
            timedOut = true;
            break;
        }
    }
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    if (!connected)
        qCInfo(lcHealth).noquote() << "TCP probe failed: " + (timedOut ? QStringLiteral("timed out") : socket.errorString());
    socket.abort();
    co_return connected;
}

QCoro::Task<bool> VpnHealthProbe::dns(std::optional<QString> server, ProbeTargets targets, milliseconds limit)
{
    const std::optional<QHostAddress> address = parseIpv4(server.value_or(QString()));
    if (!address) {
        qCInfo(lcHealth).noquote() << "DNS probe skipped, not an IPv4 address: " + server.value_or(QString());
        co_return false;
    }

    const QDeadlineTimer deadline(limit);
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
        qCInfo(lcHealth).noquote() << "DNS probe failed: " + socket.errorString();
        co_return false;
    }
    // The identifier is what tells our answer from a forged one, so it comes
    // from the system's secure generator.
    const auto id = quint16(QRandomGenerator::system()->bounded(65536u));
    const QByteArray query = rootNsQuery(id);
    if (socket.writeDatagram(query, *address, targets.dnsPort) != query.size()) {
        qCInfo(lcHealth).noquote() << "DNS probe failed: " + socket.errorString();
        co_return false;
    }

    // One readyRead may stand for several datagrams; anything that is not
    // our answer is read and dropped.
    for (;;) {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (!datagram.isValid()) {
                qCInfo(lcHealth).noquote() << "DNS probe failed: " + socket.errorString();
                co_return false;
            }
            if (isResponseTo(datagram, *address, targets.dnsPort, id)) {
                socket.close();
                co_return true;
            }
        }
        if (deadline.hasExpired())
            break;
        const auto waited = co_await Async::waitForSignal(&socket, &QUdpSocket::readyRead, remaining(deadline));
        if (waited != Async::WaitResult::Signalled)
            break;
    }
    qCInfo(lcHealth).noquote() << "DNS probe failed: " + QStringLiteral("no answer in time");
    socket.close();
    co_return false;
}
