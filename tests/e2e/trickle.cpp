// A steady trickle of traffic for the leak tests, run inside the client's
// namespace: UDP datagrams of one flow (a fixed source port) at a rate, a
// TCP connection attempt every second, and DNS queries to whichever server
// /etc/resolv.conf names at that moment. Errors (a rejected packet, a
// refused connection) are ignored: it keeps sending until terminated.
//
//   tovra-leak-trickle --udp ADDR:PORT --from-port N --rate PER_SECOND
//                      [--tcp ADDR:PORT] [--dns]

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

namespace {

std::pair<QHostAddress, quint16> hostPort(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    return {QHostAddress(text.left(colon)), quint16(text.mid(colon + 1).toUInt())};
}

QHostAddress currentResolver()
{
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.first() == "nameserver")
            return QHostAddress(QString::fromLatin1(words.at(1)));
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&args](const char *name) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };
    const auto [udpAddress, udpPort] = hostPort(value("--udp"));
    const int rate = std::max(1, value("--rate").toInt());

    QUdpSocket flow;
    if (!flow.bind(QHostAddress::AnyIPv4, quint16(value("--from-port").toUInt()))) {
        std::fprintf(stderr, "trickle: cannot bind the flow's port\n");
        return 1;
    }
    QTimer udpTimer;
    quint32 sequence = 0;
    QObject::connect(&udpTimer, &QTimer::timeout, [&] {
        flow.writeDatagram(QByteArray::number(++sequence), udpAddress, udpPort);
        while (flow.hasPendingDatagrams())
            flow.receiveDatagram();
    });
    udpTimer.start(1000 / rate);

    QTimer tcpTimer;
    const QString tcpTarget = value("--tcp");
    if (!tcpTarget.isEmpty()) {
        const auto [tcpAddress, tcpPort] = hostPort(tcpTarget);
        QObject::connect(&tcpTimer, &QTimer::timeout, [tcpAddress = tcpAddress, tcpPort = tcpPort] {
            auto *socket = new QTcpSocket;
            QObject::connect(socket, &QTcpSocket::connected, socket, &QTcpSocket::abort);
            QTimer::singleShot(900, socket, &QObject::deleteLater);
            socket->connectToHost(tcpAddress, tcpPort);
        });
        tcpTimer.start(1000);
    }

    QUdpSocket dns;
    dns.bind();
    QTimer dnsTimer;
    if (args.contains(QStringLiteral("--dns"))) {
        QObject::connect(&dnsTimer, &QTimer::timeout, [&] {
            // A query for "canary.example" (A record).
            const QByteArray query = QByteArray::fromHex("1234010000010000000000000663616e617279076578616d706c650000010001");
            if (const QHostAddress server = currentResolver(); !server.isNull())
                dns.writeDatagram(query, server, 53);
            while (dns.hasPendingDatagrams())
                dns.receiveDatagram();
        });
        dnsTimer.start(100);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
