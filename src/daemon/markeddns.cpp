/*
 * Looks up a host name with its own DNS queries over UDP sockets that carry a firewall mark.
 * lookUp goes through the servers one after another and awaits askOne for each, which sends both
 * questions over one socket and gathers the replies under one time limit. A socket error, a
 * timeout and a name without addresses all come back as an empty list. resolversIn stands apart
 * and supplies a server list from a file. Nothing is kept between calls.
 */
#include "markeddns.h"

#include "dnsmessage.h"

#include <QCoroIODevice>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MarkedDns {

namespace {

QCoro::Task<QList<QHostAddress>> askOne(QString name, QHostAddress server, quint32 mark, std::chrono::milliseconds limit)
{
    // Connected, so that the kernel passes only the server's own replies.
    const bool v4 = server.protocol() == QHostAddress::IPv4Protocol;
    // Made by hand because the mark must be on the socket before the first datagram leaves.
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        co_return {};
    const int value = int(mark);
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (v4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(53);
        in->sin_addr.s_addr = htonl(server.toIPv4Address());
        addressLength = sizeof(sockaddr_in);
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(53);
        const Q_IPV6ADDR bytes = server.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        // A link-local server is reachable only through a given interface, so its scope name is
        // turned into an index; 0 means no scope.
        in6->sin6_scope_id = server.scopeId().isEmpty() ? 0 : ::if_nametoindex(server.scopeId().toLocal8Bit().constData());
        addressLength = sizeof(sockaddr_in6);
    }
    QUdpSocket socket;
    // The checks run in order and stop at the first failure. Once setSocketDescriptor succeeds,
    // the QUdpSocket owns the descriptor and closes it, so close() belongs to this failure path
    // alone.
    if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &value, sizeof value) != 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), addressLength) != 0
        || !socket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState)) {
        ::close(fd);
        co_return {};
    }
    struct Question {
        DnsMessage::RecordType type;
        quint16 id;
        bool answered = false;
    };
    Question questions[] = {{DnsMessage::RecordType::a, quint16(QRandomGenerator::system()->generate())},
                            {DnsMessage::RecordType::aaaa, quint16(QRandomGenerator::system()->generate())}};
    for (const Question &question : questions) {
        const QByteArray query = DnsMessage::query(question.id, name, question.type);
        if (query.isEmpty() || socket.write(query) != query.size())
            co_return {};
    }
    QList<QHostAddress> v4Found;
    QList<QHostAddress> v6Found;
    QElapsedTimer waited;
    waited.start();
    while (!(questions[0].answered && questions[1].answered)) {
        // The limit covers the whole exchange: with 2000 ms allowed and 1500 gone, 500 are left.
        // Stray datagrams cannot prolong it.
        const auto left = limit - std::chrono::milliseconds(waited.elapsed());
        if (left <= std::chrono::milliseconds(0))
            break;
        // Datagrams already queued are read without waiting for another signal. On a timeout, the
        // addresses from a question already answered are still returned.
        if (!socket.hasPendingDatagrams() && !co_await qCoro(socket).waitForReadyRead(left))
            break;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(4096);
            for (Question &question : questions) {
                if (question.answered)
                    continue;
                // Replies may come in either order, so each is tried against both open questions.
                // A match counts as answered even if it adds no address, and a repeated reply is
                // then ignored.
                if (const auto found = DnsMessage::addresses(datagram.data(), question.id, name, question.type)) {
                    question.answered = true;
                    (question.type == DnsMessage::RecordType::a ? v4Found : v6Found) += *found;
                }
            }
        }
    }
    co_return v4Found + v6Found;
}

} // namespace

// Servers are asked in turn, so three silent ones at 2 s each take about 6 s.
QCoro::Task<QList<QHostAddress>> lookUp(QString name, QList<QHostAddress> servers, quint32 mark, std::chrono::milliseconds perServer)
{
    for (const QHostAddress &server : std::as_const(servers)) {
        const QList<QHostAddress> found = co_await askOne(name, server, mark, perServer);
        if (!found.isEmpty())
            co_return found;
    }
    co_return {};
}

QList<QHostAddress> resolversIn(const QString &resolvConf)
{
    QFile file(resolvConf);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QHostAddress> servers;
    for (const QByteArray &line : file.read(64 * 1024).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words.first() != "nameserver")
            continue;
        const QHostAddress server(QString::fromLatin1(words.at(1)));
        // Unparsable, loopback and repeated entries are dropped before the cut to three, so a
        // local stub listed first does not use up a place.
        if (!server.isNull() && !server.isLoopback() && !servers.contains(server))
            servers.append(server);
    }
    return servers.mid(0, 3); // as many as the C library asks
}

} // namespace MarkedDns
