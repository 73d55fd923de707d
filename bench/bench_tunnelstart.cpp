// Time from the start request to "connected" through tovra-tunneld, in a
// pair of network namespaces, for the Smart VPN value of the shipped network
// list and for a plain /0 text; next to it, `wg-quick up` of the same /0
// text (userspace). Needs root and /dev/net/tun.

#include "../tests/e2e/tunnellab.h"
#include "tunnel/smartvpn.h"
#include "tunnel/systemtunnel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>

namespace {

// Both contenders get their configuration from here, so the /0 comparison differs only in what
// brings the tunnel up. `allowed` goes unchanged into AllowedIPs.
QString textFor(const TunnelLab &lab, const QString &allowed)
{
    return QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=%1\nDNS=10.66.0.1\nMTU=1380\n[Peer]\nPublicKey=%2\n"
                          "AllowedIPs=%3\nEndpoint=%4\nPersistentKeepalive=25")
        .arg(lab.clientPrivateKey(), lab.serverPublicKey(), allowed, TunnelLab::endpoint());
}

// Runs the event loop until the coroutine finishes, so main() can stay sequential; it needs the
// QCoreApplication to exist.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Milliseconds from the request to the connected stage, best and median of `runs`.
QList<double> measure(SystemTunnel &tunnel, const QString &text, int runs)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        // Created before start(), so a Connected stage reported while start() is still awaited is
        // recorded too. A fresh spy per run keeps an earlier run's stage from counting.
        QSignalSpy stages(&tunnel, &TunnelService::stageReported);
        QElapsedTimer clock;
        clock.start();
        await(tunnel.start({TunnelLab::endpoint(), text, QStringLiteral("bench"), {}}));
        // Only the newest stage counts. isEmpty() has to come first, because last() needs an
        // element.
        while (stages.isEmpty() || stages.last().first().value<TunnelStage>() != TunnelStage::Connected)
            stages.wait(5000);
        // Read before stop(), so taking the tunnel down is not timed. 12,500,000 ns becomes 12.5
        // ms.
        times << clock.nsecsElapsed() / 1e6;
        await(tunnel.stop(TunnelStopMode::LiftProtection));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// `times` must be sorted ascending and not empty. With 5 runs the median is index 2, the middle
// one; with 4 it is also index 2, the slower of the middle two.
void report(const char *what, const QList<double> &times)
{
    std::printf("%-44s best %7.1f ms   median %7.1f ms   (%lld runs)\n", what, times.first(), times.at(times.size() / 2),
                static_cast<long long>(times.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (const QString missing = TunnelLab::missing(); !missing.isEmpty()) {
        std::printf("bench_tunnelstart skipped: %s\n", qPrintable(missing));
        return 0;
    }
    // atoi() gives 0 for text that is no number, and max() raises that to 1, so report() has a
    // time to show.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    TunnelLab lab(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    // startDaemon() runs only when setUp() returned no error; `error` then holds whichever message
    // came last.
    if (QString error = lab.setUp(); !error.isEmpty() || !(error = lab.startDaemon()).isEmpty()) {
        std::fprintf(stderr, "bench_tunnelstart: %s\n", qPrintable(error));
        return 1;
    }
    SystemTunnel tunnel(lab.socketPath());
    await(tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("bench")));

    const QString smart = SmartVpn::buildAllowedIps(SmartVpn::shippedRuList(), 32);
    const qsizetype blocks = smart.count(QLatin1Char(',')) + 1;
    std::printf("Smart VPN value of the shipped list: %lld blocks, %lld bytes\n", static_cast<long long>(blocks),
                static_cast<long long>(smart.size()));
    report("start -> connected, Smart VPN (all blocks)", measure(tunnel, textFor(lab, smart), runs));
    report("start -> connected, 0.0.0.0/0", measure(tunnel, textFor(lab, QStringLiteral("0.0.0.0/0")), runs));

    // wg-quick with the same /0 text, userspace, in the same namespace.
    const QString conf = lab.dir() + QStringLiteral("/") + lab.clientInterface() + QStringLiteral(".conf");
    // wg-quick takes the interface name from the file's base name, hence the path built above.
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
        // Runs after a failed `up` as well, and outside the timed span.
        TunnelLab::sh(QStringLiteral("PATH=%1/bin:$PATH wg-quick down %2 >/dev/null 2>&1").arg(lab.dir(), conf));
        if (!up) {
            std::printf("wg-quick up failed; no comparison\n");
            // Drops the times of earlier runs too, so a partial series is not reported.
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
