// Time from the start request to its answer (sent after the first
// handshake) through tovra-tunneld, in a pair of network namespaces, leak
// protection included: for the Smart VPN value of the shipped network list
// at the client's default maximum prefix and at 32, for a plain /0 text,
// and for a rebuild's stop (keeping protection) followed by a start. Next to
// them, `wg-quick up` of the same /0 text (userspace). Needs root and
// /dev/net/tun.

#include "../tests/e2e/lineclient.h"
#include "../tests/e2e/tunnellab.h"
#include "protocol/tunnelprotocol.h"
#include "tunnel/smartvpn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>

namespace {

QString textFor(const TunnelLab &lab, const QString &allowed)
{
    return QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=%1\nDNS=10.66.0.1\nMTU=1380\n[Peer]\nPublicKey=%2\n"
                          "AllowedIPs=%3\nEndpoint=%4\nPersistentKeepalive=25")
        .arg(lab.clientPrivateKey(), lab.serverPublicKey(), allowed, TunnelLab::endpoint());
}

QJsonObject start(const QString &text)
{
    return {{QStringLiteral("op"), TunnelProtocol::opStart},
            {TunnelProtocol::Field::config, text},
            {TunnelProtocol::Field::allow, QJsonArray{QStringLiteral("203.0.113.5:443")}}};
}

QJsonObject stop(bool keepProtection)
{
    return {{QStringLiteral("op"), TunnelProtocol::opStop}, {TunnelProtocol::Field::keepProtection, keepProtection}};
}

bool ok(const QJsonObject &answer)
{
    if (!answer.value(QStringLiteral("ok")).toBool())
        std::fprintf(stderr, "bench_tunnelstart: %s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    return answer.value(QStringLiteral("ok")).toBool();
}

// Milliseconds of `runs` starts (each stopped again); with `rebuild`, of the
// stop keeping protection followed by the start, from a connected tunnel.
QList<double> measure(LineClient &client, const QString &text, int runs, bool rebuild = false)
{
    QList<double> times;
    if (rebuild && !ok(client.ask(start(text), 30000)))
        return times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (rebuild && !ok(client.ask(stop(true))))
            break;
        if (!ok(client.ask(start(text), 30000)))
            break;
        times << clock.nsecsElapsed() / 1e6;
        if (!rebuild)
            client.ask(stop(false));
    }
    client.ask(stop(false));
    std::sort(times.begin(), times.end());
    return times;
}

void report(const char *what, const QList<double> &times)
{
    if (times.isEmpty()) {
        std::printf("%-52s failed\n", what);
        return;
    }
    std::printf("%-52s best %7.1f ms   median %7.1f ms   (%lld runs)\n", what, times.first(), times.at(times.size() / 2),
                static_cast<long long>(times.size()));
}

qsizetype blocksOf(const QString &allowed)
{
    return allowed.count(QLatin1Char(',')) + 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (const QString missing = TunnelLab::missing(); !missing.isEmpty()) {
        std::printf("bench_tunnelstart skipped: %s\n", qPrintable(missing));
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    TunnelLab lab(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    if (QString error = lab.setUp(); !error.isEmpty() || !(error = lab.startDaemon()).isEmpty()) {
        std::fprintf(stderr, "bench_tunnelstart: %s\n", qPrintable(error));
        return 1;
    }
    LineClient client(lab.socketPath());

    const QString list = SmartVpn::shippedRuList();
    const QString smartDefault = SmartVpn::buildAllowedIps(list, SmartVpn::resolveMaxPrefix(nullptr));
    const QString smartAll = SmartVpn::buildAllowedIps(list, 32);
    std::printf("Smart VPN values of the shipped list: %lld blocks (maximum prefix %d), %lld blocks (32)\n",
                static_cast<long long>(blocksOf(smartDefault)), SmartVpn::resolveMaxPrefix(nullptr), static_cast<long long>(blocksOf(smartAll)));
    report("start -> connected, Smart VPN (default prefix)", measure(client, textFor(lab, smartDefault), runs));
    report("start -> connected, Smart VPN (prefix 32)", measure(client, textFor(lab, smartAll), runs));
    report("start -> connected, 0.0.0.0/0", measure(client, textFor(lab, QStringLiteral("0.0.0.0/0")), runs));
    report("rebuild stop(keep) -> connected, Smart VPN (default)", measure(client, textFor(lab, smartDefault), runs, true));
    report("rebuild stop(keep) -> connected, 0.0.0.0/0", measure(client, textFor(lab, QStringLiteral("0.0.0.0/0")), runs, true));

    // wg-quick with the same /0 text, userspace, in the same namespace.
    const QString conf = lab.dir() + QStringLiteral("/") + lab.clientInterface() + QStringLiteral(".conf");
    QFile file(conf);
    file.open(QIODevice::WriteOnly);
    file.write(textFor(lab, QStringLiteral("0.0.0.0/0")).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QList<double> quick;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const bool up = TunnelLab::sh(QStringLiteral("PATH=%1/bin:$PATH WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go wg-quick up %2 >/dev/null 2>&1")
                                          .arg(lab.dir(), conf));
        quick << clock.nsecsElapsed() / 1e6;
        TunnelLab::sh(QStringLiteral("PATH=%1/bin:$PATH wg-quick down %2 >/dev/null 2>&1").arg(lab.dir(), conf));
        if (!up) {
            std::printf("wg-quick up failed; no comparison\n");
            quick.clear();
            break;
        }
    }
    if (!quick.isEmpty()) {
        std::sort(quick.begin(), quick.end());
        report("wg-quick up (userspace), 0.0.0.0/0", quick);
    }
    return 0;
}
