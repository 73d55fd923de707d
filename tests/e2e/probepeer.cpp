// The far side of the namespace tests: answers DNS queries on UDP port 53 of
// the given addresses (a response with the query's identifier) and accepts
// TCP connections on the given address:port pairs, and echoes UDP datagrams
// on the --echo address:port pairs. Runs until terminated.

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString kind = args.at(i);
        const QString value = args.at(i + 1);
        if (kind == QLatin1String("--dns")) {
            auto *socket = new QUdpSocket(&app);
            if (!socket->bind(QHostAddress(value), 53)) {
                std::fprintf(stderr, "probe peer: cannot bind DNS on %s\n", qPrintable(value));
                return 1;
            }
            QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket] {
                while (socket->hasPendingDatagrams()) {
                    QHostAddress sender;
                    quint16 port = 0;
                    QByteArray query(int(socket->pendingDatagramSize()), '\0');
                    socket->readDatagram(query.data(), query.size(), &sender, &port);
                    if (query.size() < 12)
                        continue;
                    query[2] = char(0x81);
                    query[3] = char(0x80);
                    socket->writeDatagram(query, sender, port);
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
