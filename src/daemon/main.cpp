// tovra-tunneld: the privileged half of the Tovra client on Linux.

#include "daemonlog.h"
#include "dedicatedfolder.h"
#include "instancelock.h"
#include "linuxtunnel.h"
#include "peercredentials.h"
#include "socketactivation.h"
#include "protocol/tunnelprotocol.h"
#include "tunnelserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends stay -1 until main makes the pair, which it does before installing the handlers, so
// onSignal never writes to an unset descriptor. End 1 is written by the handler, end 0 is watched
// by the event loop.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt the program anywhere, even inside malloc or Qt, so only write(), which is
// async-signal-safe, is called here. The byte wakes the notifier in main, where ordinary code can
// run.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// `inherited`: the socket systemd's socket unit handed over, else -1.
QCoro::Task<> startUp(LinuxTunnel *tunnel, TunnelServer *server, QString socketPath, int inherited)
{
    // Whatever a crashed run left behind goes before anyone is answered.
    co_await tunnel->recover();
    // Descriptor 0 would count as handed over too; only a negative value means none. With an
    // inherited socket, socketPath is not used.
    const QString error = inherited >= 0 ? server->adopt(inherited) : server->listen(socketPath);
    if (!error.isEmpty()) {
        qCCritical(lcDaemon).noquote() << "Cannot serve:" << error;
        QCoreApplication::exit(1);
        co_return;
    }
    qCInfo(lcDaemon).noquote() << "Serving on" << server->socketPath() << (inherited >= 0 ? "(handed over by systemd)" : "");
}

// The QPointer is copied into the coroutine's frame, so it reads null if the tunnel is destroyed
// before it is used here.
QCoro::Task<> shutDown(QPointer<LinuxTunnel> tunnel)
{
    // Like a crash, and unlike the user's disconnect: a restart or an
    // upgrade of the service must not let traffic out until the client
    // brings the tunnel up again, so the block stays (the next start finds it).
    qCInfo(lcDaemon).noquote() << "Stopping: taking the tunnel down" << (tunnel && tunnel->protection() ? "(leak protection stays in force)" : "");
    // An exception that left this coroutine would end up in a task nobody awaits, and quit() below
    // would never be reached. Caught here, a failed stop still ends the process.
    try {
        if (tunnel)
            co_await tunnel->stopForExit();
    } catch (const std::exception &error) {
        qCWarning(lcDaemon).noquote() << "Stop failed:" << error.what();
    }
    QCoreApplication::quit();
}

// --lift-protection: what the service's package runs when it is removed.
QCoro::Task<> liftProtection(LinuxTunnel *tunnel)
{
    // False means the nftables table could not be removed. The exit code 1 then tells the calling
    // script that traffic may still be blocked.
    const bool lifted = co_await tunnel->removeLeftovers();
    if (lifted)
        qCInfo(lcDaemon) << "Leak protection lifted; nothing of the tunnel is left";
    QCoreApplication::exit(lifted ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovra-tunneld"));
    // Warnings and critical messages get a prefix and the rest are printed bare, so a failure to
    // serve reads "error: Cannot serve: ...".
    qSetMessagePattern(QStringLiteral("%{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tovra tunnel service: brings the VPN tunnel up and down for members of one group."));
    parser.addHelpOption();
    // The option defaults come from the same struct the tunnel uses, so --help and the behaviour
    // cannot drift apart. The table, 0x7476 in the struct, is shown in decimal as 29814.
    const LinuxTunnel::Settings defaults;
    const QCommandLineOption socketOption(QStringLiteral("socket"), QStringLiteral("Socket path (unless systemd hands one over)."), QStringLiteral("path"),
                                          QString::fromLatin1(TunnelProtocol::defaultSocketPath));
    const QCommandLineOption groupOption(QStringLiteral("group"), QStringLiteral("Group whose members may use the service (besides root)."),
                                         QStringLiteral("name"), QStringLiteral("tovra"));
    const QCommandLineOption interfaceOption(QStringLiteral("interface"), QStringLiteral("Tunnel interface name."), QStringLiteral("name"),
                                             defaults.interfaceName);
    const QCommandLineOption runtimeOption(QStringLiteral("runtime-dir"), QStringLiteral("Folder for the state file."), QStringLiteral("path"),
                                           defaults.runtimeDir);
    const QCommandLineOption tableOption(QStringLiteral("table"), QStringLiteral("Routing table of the tunnel."), QStringLiteral("number"),
                                         QString::number(defaults.table));
    const QCommandLineOption dnsOption(QStringLiteral("dns"),
                                       QStringLiteral("How to set DNS: auto (systemd-resolved, else resolvconf, else /etc/resolv.conf), resolved, resolvconf or file."),
                                       QStringLiteral("method"), defaults.dnsMethod);
    const QCommandLineOption handshakeOption(QStringLiteral("handshake-timeout"),
                                             QStringLiteral("How long a start waits for the first handshake with the server, in milliseconds."),
                                             QStringLiteral("ms"), QString::number(defaults.handshakeLimit.count()));
    const QCommandLineOption userspaceOption(QStringLiteral("userspace"), QStringLiteral("Never try kernel WireGuard."));
    const QCommandLineOption liftOption(QStringLiteral("lift-protection"),
                                        QStringLiteral("Instead of serving: remove what a stopped service left of the tunnel, its leak protection too, and exit."));
    parser.addOptions({socketOption, groupOption, interfaceOption, runtimeOption, tableOption, dnsOption, handshakeOption, userspaceOption, liftOption});
    // For --help or an unknown option, process() prints its text and exits by itself. It runs
    // before the root check, so any user can read the help.
    parser.process(app);

    if (::geteuid() != 0) {
        std::fprintf(stderr, "tovra-tunneld: must run as root\n");
        return 1;
    }
    LinuxTunnel::Settings settings;
    settings.interfaceName = parser.value(interfaceOption);
    settings.runtimeDir = parser.value(runtimeOption);
    // toInt() gives 0 for text that is not a decimal number or does not fit an int, and the range
    // check below refuses 0. "0x7476" is therefore rejected, not read as hexadecimal.
    settings.table = parser.value(tableOption).toInt();
    settings.dnsMethod = parser.value(dnsOption);
    settings.tryKernel = !parser.isSet(userspaceOption);
    bool handshakeOk = false;
    settings.handshakeLimit = std::chrono::milliseconds(parser.value(handshakeOption).toInt(&handshakeOk));
    // Linux keeps an interface name in 16 bytes with the terminating zero, hence at most 15
    // characters.
    static const QRegularExpression interfaceShape(QStringLiteral("^[A-Za-z0-9_-]{1,15}$"));
    if (!interfaceShape.match(settings.interfaceName).hasMatch() || settings.table <= 0 || settings.table >= 0x7fffffff
        || !QStringList{QStringLiteral("auto"), QStringLiteral("resolved"), QStringLiteral("resolvconf"), QStringLiteral("file")}.contains(settings.dnsMethod)
        || !handshakeOk || settings.handshakeLimit.count() < 100 || settings.handshakeLimit.count() > 600000) {
        std::fprintf(stderr, "tovra-tunneld: bad --interface, --table, --dns or --handshake-timeout value\n");
        return 2;
    }

    // Made this early because the runtime folder needs its group id; the server gets the same
    // policy later.
    const PeerPolicy policy(parser.value(groupOption));
    // The state file tells what a stopped or crashed run left behind: its
    // folder must be the service's own, and one process at a time acts on it.
    if (const QString error = DedicatedFolder::prepare(settings.runtimeDir, policy.groupId(), 0750); !error.isEmpty()) {
        std::fprintf(stderr, "tovra-tunneld: cannot keep state: %s\n", qPrintable(error));
        return 1;
    }
    // Locals are destroyed in reverse order, so being declared before the tunnel is what makes the
    // lock outlive it.
    InstanceLock lock; // let go only after the tunnel's last step
    LinuxTunnel tunnel(settings);
    // Must be held before recover() or removeLeftovers() runs: both undo what the state file
    // lists, and a second process would otherwise tear down the tunnel of a running one.
    if (const QString error = lock.take(tunnel.lockFilePath()); !error.isEmpty()) {
        std::fprintf(stderr, "tovra-tunneld: %s\n", qPrintable(error));
        return 1;
    }
    // Lifting needs the lock as well, so it fails with 1 while a service holds it. It branches off
    // before any socket is taken over or served. The coroutine starts at once and finishes inside
    // app.exec().
    if (parser.isSet(liftOption)) {
        liftProtection(&tunnel);
        return app.exec();
    }
    const SocketActivation::Handover handover = SocketActivation::take();
    if (!handover.error.isEmpty()) {
        std::fprintf(stderr, "tovra-tunneld: %s\n", qPrintable(handover.error));
        return 1;
    }

    // A client that goes away while it is being answered must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps both ends out of the helper programs the tunnel starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // Declared after the tunnel it points to, so it is destroyed first.
    TunnelServer server(&tunnel, policy);
    QPointer<LinuxTunnel> tunnelHandle(&tunnel);
    bool stopping = false;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    // The byte has to be read, or the notifier would fire again without end. The references
    // captured here stay valid because main's locals live until exec() returns.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        // Only the first signal starts a shutdown; a second SIGTERM or Ctrl+C while the stop is
        // under way is read and dropped, so two stops never overlap.
        if (!std::exchange(stopping, true))
            shutDown(tunnelHandle);
    });

    // Called after the notifier is set up, so a signal that arrives while recovery is awaited is
    // still handled. Recovery continues in the event loop below.
    startUp(&tunnel, &server, parser.value(socketOption), handover.descriptor.value_or(-1));
    return app.exec();
}
