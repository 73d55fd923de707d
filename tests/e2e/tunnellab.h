/*
 * Gives a test a private network with a working WireGuard server, and a way to start, stop and
 * inspect the daemon under test. The order is missing(), setUp(), startDaemon(), with leftovers()
 * usable at any point after that; the destructor calls tearDown(). setUp() moves the calling
 * thread into the client namespace for good, so later commands and daemons run there unless they
 * name the server's namespace. Steps that can fail return an error text, empty on success. Names
 * of namespaces and interfaces derive from one tag holding the process id, which is also how a
 * later run recognizes abandoned ones.
 */
#pragma once

// Two network namespaces joined by a veth pair: a WireGuard server (userspace
// wireguard-go) with a DNS and TCP responder behind it, and a client side in
// which this process itself lives (its network namespace is switched), with
// its own tovra-tunneld. Only addresses inside the two namespaces are used;
// everything is removed again by tearDown, also after a failed test.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

class TunnelLab
{
public:
    // Why the lab cannot run here, or empty.
    static QString missing()
    {
        if (::geteuid() != 0)
            return QStringLiteral("needs root (network namespaces)");
        // The server's userspace WireGuard creates its interface through this device.
        if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
            return QStringLiteral("needs /dev/net/tun");
        for (const char *tool : {"ip", "wg", "wireguard-go", "nft"}) {
            // Stops at the first tool that is absent, so the message names one even if several
            // are.
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("needs %1").arg(QString::fromLatin1(tool));
        }
        return {};
    }

    // The process id keeps parallel runs apart. Linux allows 15 characters for an interface name;
    // "tve", up to seven digits and the one-letter suffix make 11 at most.
    explicit TunnelLab(QString binDir)
        : m_binDir(std::move(binDir))
        , m_tag(QStringLiteral("tve%1").arg(::getpid()))
    {
    }
    ~TunnelLab() { tearDown(); }

    // With process id 4242 this is "tve4242s", used for the namespace and for the interface in it.
    // removeLeftoversOfDeadRuns takes the id back out of this form, so prefix and suffix lengths
    // must stay in step with it.
    QString serverNs() const { return m_tag + QStringLiteral("s"); }
    QString clientNs() const { return m_tag + QStringLiteral("c"); }
    QString serverInterface() const { return m_tag + QStringLiteral("s"); }
    QString clientInterface() const { return m_tag + QStringLiteral("c"); }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/run/tunnel.sock"); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/state"); }
    QString resolvFile() const { return m_dir.path() + QStringLiteral("/resolv.conf"); }
    QString dir() const { return m_dir.path(); }
    // Both keys are empty until setUp has made them.
    QString serverPublicKey() const { return m_serverPublic; }
    QString clientPrivateKey() const { return m_clientPrivate; }
    // Must agree with the address of va and the ListenPort that setUp configures.
    static QString endpoint() { return QStringLiteral("192.168.77.1:51820"); }

    // A shell script, run from the host namespace; true when it succeeded.
    static bool sh(const QString &script, QByteArray *output = nullptr)
    {
        QProcess process;
        // The shell inherits the caller's network namespace, which is the client's once setUp has
        // finished. Commands meant for the server then need `ip -n` or `ip netns exec`.
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        process.waitForFinished(30000);
        if (output)
            *output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // `input` is empty for genkey and holds the private key for pubkey. A failure shows as an
    // empty result.
    static QString key(const QByteArray &input, const QString &command)
    {
        QProcess process;
        process.start(QStringLiteral("wg"), {command});
        process.write(input);
        // pubkey reads until the end of its input and would wait without this.
        process.closeWriteChannel();
        process.waitForFinished(5000);
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    }

    // Builds both namespaces, the server and its responders. Returns an error.
    QString setUp()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        removeLeftoversOfDeadRuns();
        m_clientPrivate = key({}, QStringLiteral("genkey"));
        const QString serverPrivate = key({}, QStringLiteral("genkey"));
        m_serverPublic = key(serverPrivate.toLatin1(), QStringLiteral("pubkey"));
        const QString clientPublic = key(m_clientPrivate.toLatin1(), QStringLiteral("pubkey"));
        // Checking the public keys covers the private ones as well, since pubkey prints no key for
        // an empty input.
        if (m_serverPublic.isEmpty() || clientPublic.isEmpty())
            return QStringLiteral("wg could not make keys");

        const QString s = serverNs();
        const QString c = clientNs();
        // Set before the script runs, so that tearDown also removes what a script that failed
        // halfway has made.
        m_created = true;
        QByteArray out;
        // `set -e` stops at the first failing command, whose message ends up in `out`. The probe
        // addresses sit on the server's loopback, and the client's default route leads to the
        // server, so they are reachable even without a tunnel.
        if (!sh(QStringLiteral("set -e\n"
                               "ip netns add %1\nip netns add %2\n"
                               "ip -n %1 link add va type veth peer name vb netns %2\n"
                               "ip -n %1 link set lo up\nip -n %2 link set lo up\n"
                               "ip -n %1 addr add 192.168.77.1/24 dev va\nip -n %1 link set va up\n"
                               "ip -n %1 addr add 1.1.1.1/32 dev lo\nip -n %1 addr add 203.0.113.5/32 dev lo\n"
                               "ip -n %2 addr add 192.168.77.2/24 dev vb\nip -n %2 link set vb up\n"
                               "ip -n %2 route add default via 192.168.77.1\n")
                    .arg(s, c), &out))
            return QStringLiteral("namespaces: ") + QString::fromLocal8Bit(out);

        // -f keeps wireguard-go in the foreground, so this QProcess stays attached to it and
        // tearDown can end it.
        m_server = startIn(s, QStringLiteral("wireguard-go"), {QStringLiteral("-f"), serverInterface()});
        // wg configures the interface through this control socket, so setconf must not run before
        // it exists.
        if (!waitFor([this] { return QFileInfo::exists(QStringLiteral("/var/run/wireguard/") + serverInterface() + QStringLiteral(".sock")); }))
            return QStringLiteral("the server's wireguard-go did not come up");
        QProcess setconf;
        setconf.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), s, QStringLiteral("wg"), QStringLiteral("setconf"),
                                             serverInterface(), QStringLiteral("/dev/stdin")});
        setconf.write(QStringLiteral("[Interface]\nPrivateKey=%1\nListenPort=51820\n[Peer]\nPublicKey=%2\nAllowedIPs=10.66.0.2/32\n")
                          .arg(serverPrivate, clientPublic)
                          .toLatin1());
        // Ends the configuration; wg reads its input up to the end before applying it.
        setconf.closeWriteChannel();
        if (!setconf.waitForFinished(5000) || setconf.exitCode() != 0)
            return QStringLiteral("wg setconf on the server failed");
        // The /24 also gives the server its route for replies to 10.66.0.2.
        if (!sh(QStringLiteral("set -e\nip -n %1 addr add 10.66.0.1/24 dev %2\nip -n %1 link set %2 up\n").arg(s, serverInterface()), &out))
            return QStringLiteral("server interface: ") + QString::fromLocal8Bit(out);

        // Comes after the interface has its address, because the DNS responder is bound to
        // 10.66.0.1.
        m_responder = startIn(s, m_binDir + QStringLiteral("/tovra-probe-peer"),
                              {QStringLiteral("--dns"), QStringLiteral("10.66.0.1"), QStringLiteral("--tcp"), QStringLiteral("1.1.1.1:443"),
                               QStringLiteral("--tcp"), QStringLiteral("203.0.113.5:443")});
        // The responder's first output counts as its sign of being ready.
        if (!m_responder->waitForReadyRead(5000))
            return QStringLiteral("the probe responder did not start");

        // A resolvconf of our own: it writes only the lab's file.
        QDir().mkpath(m_dir.path() + QStringLiteral("/bin"));
        QFile fake(m_dir.path() + QStringLiteral("/bin/resolvconf"));
        if (!fake.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the lab's resolvconf");
        // -a stores the standard input and -d deletes the file, so the file exists exactly while
        // DNS is set; leftovers() relies on that.
        fake.write(QStringLiteral("#!/bin/sh\ncase \"$1\" in\n  -a) cat > '%1' ;;\n  -d) rm -f '%1' ;;\nesac\n").arg(resolvFile()).toUtf8());
        // Closed before anyone runs it: Linux refuses to execute a file that is still open for
        // writing.
        fake.close();
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // From here on this process (and what it starts) lives in the client
        // namespace.
        const int fd = ::open(QFile::encodeName(QStringLiteral("/run/netns/") + c).constData(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread; threads and processes it creates later inherit the
        // namespace. Nothing switches back.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            return QStringLiteral("cannot enter the client namespace");
        ::close(fd);
        return {};
    }

    // Starts the client's daemon and waits for its socket. `handedOver`:
    // the way systemd's socket unit starts it, through
    // systemd-socket-activate, which makes the socket, waits for the first
    // client and then becomes the daemon with the socket handed over.
    QString startDaemon(bool handedOver = false)
    {
        m_daemon = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Puts the lab's resolvconf ahead of one installed on the system.
        env.insert(QStringLiteral("PATH"), m_dir.path() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        m_daemon->setProcessEnvironment(env);
        m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
        // A killed daemon leaves its socket file behind, and the wait below would take that for a
        // daemon that is already serving.
        QFile::remove(socketPath());
        QStringList arguments{m_binDir + QStringLiteral("/tovra-tunneld"),
                              QStringLiteral("--socket"), socketPath(), QStringLiteral("--interface"), clientInterface(), QStringLiteral("--runtime-dir"),
                              runtimeDir(), QStringLiteral("--dns"), QStringLiteral("resolvconf"), QStringLiteral("--group"),
                              QStringLiteral("tovra-lab-nosuchgroup"), QStringLiteral("--userspace")};
        if (handedOver)
            arguments = QStringList{QStringLiteral("--listen=") + socketPath()} + arguments;
        // Started directly, the first list entry becomes the program. Handed over, it stays in the
        // list after --listen=, as the command systemd-socket-activate is to run.
        const QString program = handedOver ? QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate")) : arguments.takeFirst();
        m_daemon->start(program, arguments);
        // The wait can also end because the process is not running, so the socket is looked for
        // once more.
        if (!waitFor([this] { return QFileInfo::exists(socketPath()) || m_daemon->state() == QProcess::NotRunning; }) || !QFileInfo::exists(socketPath()))
            return QStringLiteral("the daemon did not start serving");
        return {};
    }

    // Ends the daemon with `signal` and waits for it.
    bool stopDaemon(int signal)
    {
        // No running daemon counts as success, so tearDown may call this after a test has already
        // stopped it.
        if (!m_daemon || m_daemon->state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_daemon->processId()), signal);
        const bool ended = m_daemon->waitForFinished(10000);
        // Destroying a QProcess kills a process that outlived the wait; the result is false in
        // that case.
        m_daemon.reset();
        return ended;
    }

    // What the client's tunnel left in this namespace: empty when nothing.
    QString leftovers() const
    {
        QStringList found;
        QByteArray out;
        if (sh(QStringLiteral("ip link show %1 >/dev/null 2>&1").arg(clientInterface())))
            found << QStringLiteral("interface");
        sh(QStringLiteral("ip rule; ip -6 rule 2>/dev/null"), &out);
        if (out.contains("30200") || out.contains("30201"))
            found << QStringLiteral("rule");
        // Errors are silenced because a table that doesn't exist would otherwise read as a
        // leftover. -w matches the whole name, so "tve42c" is not found in "tve421c".
        sh(QStringLiteral("ip route show table 29814 2>/dev/null; ip route show table all | grep -w %1 || true").arg(clientInterface()), &out);
        if (!out.trimmed().isEmpty())
            found << QStringLiteral("route: ") + QString::fromLocal8Bit(out.trimmed());
        sh(QStringLiteral("nft list tables"), &out);
        if (out.contains("tovra_"))
            found << QStringLiteral("nftables table");
        if (QFileInfo::exists(resolvFile()))
            found << QStringLiteral("DNS");
        // All findings are joined, so a failed comparison shows everything that stayed behind.
        return found.join(QStringLiteral(", "));
    }

    void tearDown()
    {
        // The daemon goes first, while the server and both namespaces still exist, so it can take
        // its tunnel down in the normal way.
        stopDaemon(SIGTERM);
        for (auto *process : {&m_responder, &m_server}) {
            if (*process && (*process)->state() != QProcess::NotRunning) {
                (*process)->terminate();
                if (!(*process)->waitForFinished(3000))
                    (*process)->kill();
                (*process)->waitForFinished(1000);
            }
            // Leaves nothing to stop for a second call, such as the one from the destructor after
            // an explicit tearDown.
            process->reset();
        }
        if (m_created) {
            // Deleting removes the name; the client namespace itself lives on as long as this
            // process is in it.
            sh(QStringLiteral("ip netns del %1 2>/dev/null; ip netns del %2 2>/dev/null; true").arg(serverNs(), clientNs()));
            m_created = false;
        }
    }

    template<typename Predicate>
    static bool waitFor(Predicate done, int limitMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        // The condition is tested before the limit, so it is checked at least once. The wait
        // sleeps and runs no event loop.
        while (!done()) {
            if (waited.elapsed() > limitMs)
                return false;
            QThread::msleep(5);
        }
        return true;
    }

private:
    std::unique_ptr<QProcess> startIn(const QString &ns, const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments);
        // Covers only the start of `ip`. A program that can't be run inside the namespace is
        // noticed by the caller's own wait for its socket or output.
        process->waitForStarted(5000);
        return process;
    }

    // Namespaces of earlier runs whose process is gone (a crashed test).
    static void removeLeftoversOfDeadRuns()
    {
        for (const QString &name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files)) {
            if (!name.startsWith(QLatin1String("tve")))
                continue;
            // "tve4242s" gives "4242": three characters of prefix and one of suffix are dropped.
            const QString pid = name.mid(3).chopped(1);
            // Parallel runs keep their namespaces because their process still has an entry in
            // /proc.
            if (!pid.isEmpty() && !QFileInfo::exists(QStringLiteral("/proc/") + pid))
                sh(QStringLiteral("ip netns del %1").arg(name));
        }
    }

    QString m_binDir;
    QString m_tag;
    // Declared before the processes, so the folder is deleted only after they are gone.
    QTemporaryDir m_dir;
    bool m_created = false;
    QString m_clientPrivate;
    QString m_serverPublic;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_responder;
    std::unique_ptr<QProcess> m_daemon;
};
