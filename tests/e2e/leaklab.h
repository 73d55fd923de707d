#pragma once

// A bed that counts leaks: three network namespaces.
//   cli  the user's machine: a veth to isp (192.168.50.2, the LAN), its
//        resolver file pointing at the ISP's resolver (192.168.50.1), and
//        its own tovra-tunneld, started by runInClient.
//   isp  "the internet": routes between cli and srv, and holds on its lo a
//        canary (198.51.100.7) that only the tunnel may reach, an address in
//        a bypassed network (203.0.113.5), an API host (198.51.100.80:443),
//        a UDP echo on the canary's port 40000
//        and an IPv6 address (2001:db8:77::7); a DNS responder on its LAN
//        address (which, like the tunnel's, knows the API host's name).
//        Its nftables counters split what arrives by the interface it came
//        in on: from cli's veth is outside the tunnel, from srv's veth came
//        through it.
//   srv  the WireGuard server (wireguard-go), 172.30.0.2:51820, NAT
//        towards isp, a DNS responder on the tunnel's 10.77.0.1, and the
//        client's health probe target (1.1.1.1:443) on its lo; for a
//        configuration with an IPv6 address (10.77.0.2 and fd77::2), a TCP
//        listener on 2001:db8:5::1:443 that only the tunnel reaches.
// The test process stays in its own namespace and talks to the daemon over
// its socket. Only addresses inside the namespaces are used; tearDown
// removes everything, also after a failed test.

#include "lineclient.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <memory>

class LeakLab
{
public:
    static QString missing()
    {
        if (::geteuid() != 0)
            return QStringLiteral("needs root (network namespaces)");
        if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
            return QStringLiteral("needs /dev/net/tun");
        for (const char *tool : {"ip", "wg", "wireguard-go", "nft", "bash", "timeout"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("needs %1").arg(QString::fromLatin1(tool));
        }
        return {};
    }

    static constexpr const char *canary = "198.51.100.7";
    static constexpr const char *bypassed = "203.0.113.5";
    static constexpr const char *apiHost = "198.51.100.80";
    // The API host's name: both resolvers answer it with apiHost, and the
    // demo service's certificate carries it.
    static constexpr const char *apiName = "api.lab.tovra.test";
    static constexpr const char *ispResolver = "192.168.50.1";
    static constexpr const char *tunnelDns = "10.77.0.1";
    static constexpr const char *serverSideV6 = "2001:db8:5::1";
    static QString endpoint() { return QStringLiteral("172.30.0.2:51820"); }

    explicit LeakLab(QString binDir)
        : m_binDir(std::move(binDir))
        , m_tag(QStringLiteral("tlk%1").arg(::getpid()))
    {
    }
    ~LeakLab() { tearDown(); }

    QString clientNs() const { return m_tag + QStringLiteral("c"); }
    QString ispNs() const { return m_tag + QStringLiteral("i"); }
    QString serverNs() const { return m_tag + QStringLiteral("s"); }
    QString tunnelInterface() const { return m_tag + QStringLiteral("c"); }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/run/tunnel.sock"); }
    // The client's resolver file as the daemon sees it (ip netns exec mounts it over /etc/resolv.conf).
    QString resolvFile() const { return QStringLiteral("/etc/netns/") + clientNs() + QStringLiteral("/resolv.conf"); }
    static QByteArray originalResolvConf() { return "# the ISP's\nnameserver 192.168.50.1\n"; }
    // The keys of the client's peer, for a stand-in that hands them out.
    QString clientPrivateKey() const { return m_clientPrivate; }
    QString serverPublicKey() const { return m_serverPublic; }
    // The server's host name, known to the client's hosts file (ip netns exec
    // mounts /etc/netns/NS/hosts over /etc/hosts) while serverNameKnown.
    static constexpr const char *serverName = "vpn.lab.test";
    // Another name of the server, known only to the ISP's resolver.
    static constexpr const char *serverNameInDns = "vpn2.lab.test";
    QString hostsFile() const { return QStringLiteral("/etc/netns/") + clientNs() + QStringLiteral("/hosts"); }
    // Rewritten in place: inside the namespace the file is a bind mount.
    bool setServerNameKnown(bool known) const
    {
        QFile hosts(hostsFile());
        if (!hosts.open(QIODevice::WriteOnly))
            return false;
        hosts.write(QByteArray("127.0.0.1 localhost\n") + (known ? QByteArray("172.30.0.2 ") + serverName + '\n' : QByteArray()));
        return true;
    }

    // A configuration text for the lab's server with these AllowedIPs.
    QString config(const QString &allowed, const QString &address = QStringLiteral("10.77.0.2/32"), const QString &endpoint = LeakLab::endpoint()) const
    {
        return QStringLiteral("[Interface]\nAddress=%1\nPrivateKey=%2\nDNS=10.77.0.1\nMTU=1380\n[Peer]\nPublicKey=%3\n"
                              "AllowedIPs=%4\nEndpoint=%5\nPersistentKeepalive=25")
            .arg(address, m_clientPrivate, m_serverPublic, allowed, endpoint);
    }

    static bool sh(const QString &script, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        process.waitForFinished(30000);
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool inClient(const QString &script, QByteArray *output = nullptr) const
    {
        return sh(QStringLiteral("ip netns exec %1 sh -c '%2'").arg(clientNs(), script), output);
    }

    QString setUp()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        removeLeftoversOfDeadRuns();
        const QString serverPrivate = key({}, QStringLiteral("genkey"));
        m_clientPrivate = key({}, QStringLiteral("genkey"));
        m_serverPublic = key(serverPrivate.toLatin1(), QStringLiteral("pubkey"));
        const QString clientPublic = key(m_clientPrivate.toLatin1(), QStringLiteral("pubkey"));
        if (m_serverPublic.isEmpty() || clientPublic.isEmpty())
            return QStringLiteral("wg could not make keys");
        m_created = true;
        const QString c = clientNs(), i = ispNs(), s = serverNs();
        QByteArray out;
        if (!sh(QStringLiteral("set -e\n"
                               "ip netns add %1; ip netns add %2; ip netns add %3\n"
                               "for n in %1 %2 %3; do ip -n $n link set lo up; done\n"
                               "ip -n %2 link add ci type veth peer name ic netns %1\n"
                               "ip -n %2 link add si type veth peer name is netns %3\n"
                               "ip -n %2 addr add 192.168.50.1/24 dev ci; ip -n %2 addr add fd50::1/64 dev ci nodad; ip -n %2 link set ci up\n"
                               "ip -n %2 addr add 172.30.0.1/24 dev si; ip -n %2 link set si up\n"
                               "for a in 198.51.100.7 203.0.113.5 198.51.100.80; do ip -n %2 addr add $a/32 dev lo; done\n"
                               "ip -n %2 addr add 2001:db8:77::7/128 dev lo\n"
                               "ip netns exec %2 sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1\n"
                               "ip -n %1 addr add 192.168.50.2/24 dev ic; ip -n %1 addr add fd50::2/64 dev ic nodad; ip -n %1 link set ic up\n"
                               "ip -n %1 route add default via 192.168.50.1; ip -n %1 -6 route add default via fd50::1\n"
                               "ip -n %3 addr add 172.30.0.2/24 dev is; ip -n %3 link set is up; ip -n %3 route add default via 172.30.0.1\n"
                               "ip -n %3 addr add 1.1.1.1/32 dev lo; ip -n %3 addr add 2001:db8:5::1/128 dev lo\n"
                               "ip netns exec %3 sysctl -qw net.ipv4.ip_forward=1\n"
                               "mkdir -p /etc/netns/%1\n")
                    .arg(c, i, s), &out))
            return QStringLiteral("namespaces: ") + QString::fromLocal8Bit(out);
        QFile resolv(resolvFile());
        if (!resolv.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(resolvFile());
        resolv.write(originalResolvConf());
        resolv.close();
        if (!setServerNameKnown(true))
            return QStringLiteral("cannot write %1").arg(hostsFile());
        // The daemon rewrites /etc/resolv.conf: make sure that inside the
        // client namespace it is the lab's file, never the host's.
        if (!inClient(QStringLiteral("cat /etc/resolv.conf"), &out) || out != originalResolvConf())
            return QStringLiteral("ip netns exec does not give the client namespace the lab's resolver file");

        // The counters, in isp.
        const QString counting = QStringLiteral(
            "table inet count {\n"
            " counter canary_out {}\n counter canary_tunnel {}\n counter dns_out {}\n counter bypass_out {}\n"
            " counter lan_out {}\n counter v6_out {}\n counter api_out {}\n counter flow_tunnel {}\n"
            " chain pre { type filter hook prerouting priority -300; policy accept;\n"
            "  iifname \"ci\" ip daddr 198.51.100.7 counter name canary_out\n"
            "  iifname \"ci\" meta l4proto { tcp, udp } th dport 53 counter name dns_out\n"
            "  iifname \"ci\" ip daddr 203.0.113.5 counter name bypass_out\n"
            "  iifname \"ci\" ip daddr 192.168.50.1 tcp dport 80 counter name lan_out\n"
            "  iifname \"ci\" ip daddr 198.51.100.80 counter name api_out\n"
            "  iifname \"ci\" ip6 daddr 2001:db8:77::7 counter name v6_out\n"
            "  iifname \"si\" ip daddr 198.51.100.7 counter name canary_tunnel\n"
            "  iifname \"si\" udp dport 40000 counter name flow_tunnel\n"
            " }\n}\n");
        if (!sh(QStringLiteral("ip netns exec %1 nft -f - <<'EOF'\n%2EOF\n").arg(i, counting), &out))
            return QStringLiteral("counters: ") + QString::fromLocal8Bit(out);

        // The server.
        m_processes.push_back(startIn(s, QStringLiteral("wireguard-go"), {QStringLiteral("-f"), serverInterface()}));
        if (!waitFor([this] { return QFileInfo::exists(QStringLiteral("/var/run/wireguard/") + serverInterface() + QStringLiteral(".sock")); }))
            return QStringLiteral("the server's wireguard-go did not come up");
        QProcess setconf;
        setconf.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), s, QStringLiteral("wg"), QStringLiteral("setconf"),
                                             serverInterface(), QStringLiteral("/dev/stdin")});
        setconf.write(QStringLiteral("[Interface]\nPrivateKey=%1\nListenPort=51820\n[Peer]\nPublicKey=%2\nAllowedIPs=10.77.0.2/32,fd77::2/128\n")
                          .arg(serverPrivate, clientPublic)
                          .toLatin1());
        setconf.closeWriteChannel();
        if (!setconf.waitForFinished(5000) || setconf.exitCode() != 0)
            return QStringLiteral("wg setconf on the server failed");
        if (!sh(QStringLiteral("set -e\nip -n %1 addr add 10.77.0.1/24 dev %2\nip -n %1 addr add fd77::1/64 dev %2 nodad\nip -n %1 link set %2 up\n"
                               "ip netns exec %1 nft add table ip nat\n"
                               "ip netns exec %1 nft 'add chain ip nat post { type nat hook postrouting priority 100; }'\n"
                               "ip netns exec %1 nft add rule ip nat post oifname is ip saddr 10.77.0.0/24 masquerade\n")
                    .arg(s, serverInterface()), &out))
            return QStringLiteral("server interface: ") + QString::fromLocal8Bit(out);

        const QString peer = m_binDir + QStringLiteral("/tovra-probe-peer");
        const QString apiHostName = QString::fromLatin1(apiName) + QLatin1Char('=') + QString::fromLatin1(apiHost);
        m_processes.push_back(startIn(s, peer, {QStringLiteral("--dns"), QString::fromLatin1(tunnelDns), QStringLiteral("--name"), apiHostName,
                                                QStringLiteral("--tcp"), QStringLiteral("1.1.1.1:443"), QStringLiteral("--tcp"),
                                                QStringLiteral("2001:db8:5::1:443")}));
        m_processes.push_back(startIn(i, peer, {QStringLiteral("--dns"), QString::fromLatin1(ispResolver), QStringLiteral("--name"), apiHostName,
                                                QStringLiteral("--name"), QString::fromLatin1(serverNameInDns) + QStringLiteral("=172.30.0.2"),
                                                QStringLiteral("--tcp"), QStringLiteral("198.51.100.7:443"), QStringLiteral("--tcp"), QStringLiteral("203.0.113.5:443"),
                                                QStringLiteral("--tcp"), QStringLiteral("198.51.100.80:443"), QStringLiteral("--tcp"),
                                                QStringLiteral("192.168.50.1:80")}));
        for (auto it = m_processes.end() - 2; it != m_processes.end(); ++it) {
            if (!(*it)->waitForReadyRead(5000))
                return QStringLiteral("a probe responder did not start");
        }

        // Like most desktops (a container runtime, a firewall manager), the
        // client has NAT hooks of its own: every flow is tracked with its
        // address translation settled when it starts.
        if (!sh(QStringLiteral("ip netns exec %1 nft 'add table ip desktop; add chain ip desktop post { type nat hook postrouting priority 100; }'").arg(c), &out))
            return QStringLiteral("the client's own NAT table: ") + QString::fromLocal8Bit(out);

        // The daemon finds only these programs: no resolvconf, and no
        // system bus (so no systemd-resolved).
        QDir().mkpath(m_dir.path() + QStringLiteral("/bin"));
        for (const char *tool : {"ip", "nft", "wg", "wireguard-go", "conntrack"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (!path.isEmpty())
                QFile::link(path, m_dir.path() + QStringLiteral("/bin/") + QString::fromLatin1(tool));
        }
        return {};
    }

    // A program in the client namespace (where the user's programs run).
    std::unique_ptr<QProcess> runInClient(const QString &program, const QStringList &arguments,
                                          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStandardPaths::findExecutable(QStringLiteral("ip")),
                       QStringList{QStringLiteral("netns"), QStringLiteral("exec"), clientNs(), program} + arguments);
        process->waitForStarted(5000);
        return process;
    }

    // A program in isp, such as the demo service on the API host's address
    // (198.51.100.80), which the client then reaches while protection blocks.
    std::unique_ptr<QProcess> runInIsp(const QString &program, const QStringList &arguments) const
    {
        return startIn(ispNs(), program, arguments);
    }

    QString startDaemon(const QStringList &extra = {}, int handshakeMs = 1500)
    {
        QFile::remove(socketPath());
        m_daemon = runInClient(m_binDir + QStringLiteral("/tovra-tunneld"),
                               daemonArguments() + QStringList{QStringLiteral("--socket"), socketPath(), QStringLiteral("--userspace"),
                                                               QStringLiteral("--handshake-timeout"), QString::number(handshakeMs)}
                                   + extra,
                               daemonEnvironment());
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        if (!waitFor([this] { return QFileInfo::exists(socketPath()) || m_daemon->state() == QProcess::NotRunning; }) || !QFileInfo::exists(socketPath()))
            return QStringLiteral("the daemon did not start serving");
        return {};
    }

    // `tovra-tunneld --lift-protection` for the lab's interface: its exit
    // status, and what it wrote in `output`.
    int liftProtection(QByteArray *output) const
    {
        QProcess lift;
        lift.setProcessEnvironment(daemonEnvironment());
        lift.setProcessChannelMode(QProcess::MergedChannels);
        lift.start(QStandardPaths::findExecutable(QStringLiteral("ip")),
                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), clientNs(), m_binDir + QStringLiteral("/tovra-tunneld")} + daemonArguments()
                       + QStringList{QStringLiteral("--lift-protection")});
        lift.waitForFinished(15000);
        *output = lift.readAll();
        return lift.exitStatus() == QProcess::NormalExit ? lift.exitCode() : -1;
    }

    // What a stopped or crashed daemon kept in its runtime folder for the next one.
    QByteArray stateFile() const
    {
        QFile file(m_dir.path() + QStringLiteral("/state/state-") + tunnelInterface() + QStringLiteral(".json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The system bus the next daemon sees (empty: none at all).
    void setSystemBus(const QString &address) { m_systemBus = address; }
    QString dir() const { return m_dir.path(); }

    bool daemonRunning() const { return m_daemon && m_daemon->state() != QProcess::NotRunning; }

    bool stopDaemon(int signal)
    {
        if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_daemon->processId()), signal);
        const bool ended = m_daemon->waitForFinished(10000);
        m_daemon.reset();
        return ended;
    }

    // An nftables counter of isp.
    qint64 count(const QString &name) const
    {
        QByteArray out;
        sh(QStringLiteral("ip netns exec %1 nft list counter inet count %2").arg(ispNs(), name), &out);
        static const QRegularExpression packets(QStringLiteral("packets (\\d+)"));
        const auto match = packets.match(QString::fromLatin1(out));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    // A TCP connection from the client namespace: true when it connected;
    // `ms` how long the answer took.
    bool tcpFromClient(const QString &host, int port, qint64 *ms = nullptr) const
    {
        QElapsedTimer clock;
        clock.start();
        const bool connected = inClient(QStringLiteral("timeout 3 bash -c \"echo > /dev/tcp/%1/%2\" 2>/dev/null").arg(host).arg(port));
        if (ms)
            *ms = clock.elapsed();
        return connected;
    }

    // Cuts the server off (its UDP port dropped) or joins it again.
    bool cutServer(bool cut) const
    {
        return cut ? sh(QStringLiteral("ip netns exec %1 nft -f - <<'EOF'\ntable inet labcut {\n chain input { type filter hook input priority 0; udp dport 51820 drop\n }\n}\nEOF\n").arg(serverNs()))
                   : sh(QStringLiteral("ip netns exec %1 nft delete table inet labcut").arg(serverNs()));
    }

    QByteArray resolvConf() const
    {
        QFile file(resolvFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What the tunnel left in the client namespace: empty when nothing.
    QString leftovers() const
    {
        QStringList found;
        QByteArray out;
        // An interface kept for the next start is down, without addresses and peers.
        if (inClient(QStringLiteral("ip link show %1 >/dev/null 2>&1").arg(tunnelInterface()))) {
            QByteArray state;
            QByteArray peers;
            inClient(QStringLiteral("ip -o link show %1; ip -o address show dev %1").arg(tunnelInterface()), &state);
            inClient(QStringLiteral("wg show %1 peers").arg(tunnelInterface()), &peers);
            const bool idle = !state.contains(",UP") && !state.contains(" inet") && peers.trimmed().isEmpty();
            found << (idle ? QStringLiteral("kept interface") : QStringLiteral("interface"));
        }
        inClient(QStringLiteral("ip rule; ip -6 rule"), &out);
        if (out.contains("30200") || out.contains("30201"))
            found << QStringLiteral("rule");
        inClient(QStringLiteral("nft list tables"), &out);
        if (out.contains("tovra_"))
            found << QStringLiteral("nftables table");
        if (resolvConf() != originalResolvConf())
            found << QStringLiteral("DNS");
        return found.join(QStringLiteral(", "));
    }

    void tearDown()
    {
        stopDaemon(SIGTERM);
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000))
                    process->kill();
                process->waitForFinished(1000);
            }
        }
        m_processes.clear();
        if (m_created) {
            sh(QStringLiteral("for n in %1 %2 %3; do ip netns del $n 2>/dev/null; done; rm -rf /etc/netns/%1; true").arg(clientNs(), ispNs(), serverNs()));
            m_created = false;
        }
    }

    template<typename Predicate>
    static bool waitFor(Predicate done, int limitMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > limitMs)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

private:
    QString serverInterface() const { return m_tag + QStringLiteral("s"); }

    QStringList daemonArguments() const
    {
        return {QStringLiteral("--interface"), tunnelInterface(), QStringLiteral("--runtime-dir"), m_dir.path() + QStringLiteral("/state"),
                QStringLiteral("--group"), QStringLiteral("tovra-lab-nosuchgroup")};
    }
    // Only the lab's programs, and the system bus of setSystemBus (none by default).
    QProcessEnvironment daemonEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), m_dir.path() + QStringLiteral("/bin"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   m_systemBus.isEmpty() ? QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/no-bus") : m_systemBus);
        return env;
    }

    static QString key(const QByteArray &input, const QString &command)
    {
        QProcess process;
        process.start(QStringLiteral("wg"), {command});
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(5000);
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<QProcess> startIn(const QString &ns, const QString &program, const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments);
        process->waitForStarted(5000);
        return process;
    }

    static void removeLeftoversOfDeadRuns()
    {
        for (const QString &name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files)) {
            if (!name.startsWith(QLatin1String("tlk")))
                continue;
            const QString pid = name.mid(3).chopped(1);
            if (!pid.isEmpty() && !QFileInfo::exists(QStringLiteral("/proc/") + pid))
                sh(QStringLiteral("ip netns del %1; rm -rf /etc/netns/%1").arg(name));
        }
    }

    QString m_binDir;
    QString m_tag;
    QTemporaryDir m_dir;
    bool m_created = false;
    QString m_clientPrivate;
    QString m_serverPublic;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::unique_ptr<QProcess> m_daemon;
    QString m_systemBus;
};
