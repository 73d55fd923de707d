// The far side of the namespace tests: answers DNS queries on UDP port 53 of
// the given addresses (a response with the query's identifier; for an A
// query of a --name NAME=ADDRESS, with that address) and accepts TCP
// connections on the given address:port pairs, and echoes UDP datagrams on
// the --echo address:port pairs. Runs until terminated.

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdio>

namespace {

// The query's name in lower case and its type, or an empty name when the
// question cannot be read; `end` is where the question ends.
QByteArray questionName(const QByteArray &query, quint16 *type, qsizetype *end)
{
    QByteArray name;
    qsizetype at = 12;
    while (at < query.size() && query[at] != 0) {
        const int length = quint8(query[at]);
        if (length > 63 || at + 1 + length >= query.size())
            return {};
        if (!name.isEmpty())
            name += '.';
        name += query.mid(at + 1, length).toLower();
        at += 1 + length;
    }
    if (at + 5 > query.size())
        return {};
    *type = quint16(quint8(query[at + 1]) << 8 | quint8(query[at + 2]));
    *end = at + 5;
    return name;
}

// The response to `query`: its identifier and question, and an A record when
// the question is one of `names`.
QByteArray answer(QByteArray query, const QHash<QByteArray, QHostAddress> &names)
{
    query[2] = char(0x81);
    query[3] = char(0x80);
    quint16 type = 0;
    qsizetype end = 0;
    const QByteArray name = questionName(query, &type, &end);
    const auto found = names.constFind(name);
    if (name.isEmpty() || found == names.constEnd() || type != 1)
        return query;
    QByteArray response = query.left(end);
    response[6] = 0; // one answer, nothing else
    response[7] = 1;
    for (int i = 8; i < 12; ++i)
        response[i] = 0;
    const quint32 ipv4 = found->toIPv4Address();
    response += QByteArray::fromHex("c00c00010001000000050004"); // the question's name, A, IN, 5 s, 4 bytes
    for (int shift = 24; shift >= 0; shift -= 8)
        response += char((ipv4 >> shift) & 0xff);
    return response;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QHash<QByteArray, QHostAddress> names;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--name")) {
            const QString value = args.at(i + 1);
            names.insert(value.section(QLatin1Char('='), 0, 0).toLower().toLatin1(), QHostAddress(value.section(QLatin1Char('='), 1)));
        }
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString kind = args.at(i);
        const QString value = args.at(i + 1);
        if (kind == QLatin1String("--dns")) {
            auto *socket = new QUdpSocket(&app);
            if (!socket->bind(QHostAddress(value), 53)) {
                std::fprintf(stderr, "probe peer: cannot bind DNS on %s\n", qPrintable(value));
                return 1;
            }
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, names] {
                while (socket->hasPendingDatagrams()) {
                    QHostAddress sender;
                    quint16 port = 0;
                    QByteArray query(int(socket->pendingDatagramSize()), '\0');
                    socket->readDatagram(query.data(), query.size(), &sender, &port);
                    if (query.size() < 12)
                        continue;
                    socket->writeDatagram(answer(query, names), sender, port);
                }
            });
        } else if (kind == QLatin1String("--echo")) {
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            auto *socket = new QUdpSocket(&app);
            if (!socket->bind(QHostAddress(value.left(colon)), value.mid(colon + 1).toUShort())) {
                std::fprintf(stderr, "probe peer: cannot bind the echo on %s\n", qPrintable(value));
                return 1;
            }
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket] {
                while (socket->hasPendingDatagrams()) {
                    QHostAddress sender;
                    quint16 port = 0;
                    QByteArray datagram(int(socket->pendingDatagramSize()), '\0');
                    socket->readDatagram(datagram.data(), datagram.size(), &sender, &port);
                    socket->writeDatagram(datagram, sender, port);
                }
            });
        } else if (kind == QLatin1String("--tcp")) {
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            auto *server = new QTcpServer(&app);
            if (!server->listen(QHostAddress(value.left(colon)), value.mid(colon + 1).toUShort())) {
                std::fprintf(stderr, "probe peer: cannot listen on %s\n", qPrintable(value));
                return 1;
            }
            QObject::connect(server, &QTcpServer::newConnection, server, [server] {
                while (QTcpSocket *socket = server->nextPendingConnection())
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            });
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
