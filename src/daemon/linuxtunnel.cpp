#include "linuxtunnel.h"

#include "daemonlog.h"
#include "interfacecounters.h"
#include "markeddns.h"
#include "protocol/tunnelprotocol.h"
#include "resolvconffile.h"
#include "resolveddns.h"
#include "tunnelstatefile.h"

#include <QCoroLocalSocket>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QLocalSocket>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

using namespace TunnelProtocol;
using namespace std::chrono_literals;

namespace {

// How long stops wait for a running start or stop, together: less than
// the service unit's TimeoutStopSec (15 s), so that SIGTERM's own stop
// still has time to take the tunnel down.
constexpr auto kStopWaitLimit = 10s;
// How long the service's own look-up of the server's name waits for each resolver.
constexpr auto kMarkedLookupLimit = 2s;

QString firstLine(const QString &output)
{
    return output.trimmed().section(QLatin1Char('\n'), 0, 0).left(200);
}

QString firstLine(const QByteArray &output)
{
    return firstLine(QString::fromLocal8Bit(output));
}

// Whether the interface exists in this process's network namespace (which
// /sys need not show).
bool interfaceExists(const QString &name)
{
    return ::if_nametoindex(name.toLocal8Bit().constData()) != 0;
}

// The interface's received and sent bytes from /proc/net/dev, which follows
// the reader's network namespace.
std::optional<InterfaceCounters> interfaceCounters(const QString &name)
{
    QFile file(QStringLiteral("/proc/net/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseInterfaceCounters(file.readAll(), name);
}

// Reads at most 4096 bytes. A file that cannot be opened gives an empty string, so the caller's
// comparison with a process that is gone simply fails.
QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.read(4096));
}

// `whole`: the AllowedIPs cover the family, in one block or in several
// (Smart VPN's ::/1 and 8000::/1): everything but the tunnel's own packets
// is routed into it. Else only what nftables marked is.
QString familyRoutingLines(const QList<IpBlock> &blocks, bool v4, bool whole, const LinuxTunnel::Settings &s)
{
    if (!hasFamily(blocks, v4))
        return {};
    const QString table = QString::number(s.table);
    QString lines = QStringLiteral("route replace %1 dev %2 table %3\n")
                        .arg(v4 ? QStringLiteral("0.0.0.0/0") : QStringLiteral("::/0"), s.interfaceName, table);
    // Routes more specific than a default in the main table (the local
    // network) still win; one pushed there to get around the tunnel meets
    // leak protection instead.
    lines += QStringLiteral("rule add table main suppress_prefixlength 0 priority %1\n").arg(s.rulePriority);
    if (whole)
        lines += QStringLiteral("rule add not fwmark %1 table %2 priority %3\n").arg(s.fwMark).arg(table).arg(s.rulePriority + 1);
    else
        lines += QStringLiteral("rule add fwmark %1 table %2 priority %3\n").arg(s.routeMark).arg(table).arg(s.rulePriority + 1);
    return lines;
}

// An address inside the tunnel's AllowedIPs, for one datagram that makes
// WireGuard start its handshake when no keepalive will: a DNS server of the
// tunnel, else a documentation address, else the first block's first host.
std::optional<QHostAddress> handshakeTriggerTarget(const TunnelConfig &config)
{
    QList<QHostAddress> candidates = config.dns;
    candidates << QHostAddress(QStringLiteral("192.0.2.1")) << QHostAddress(QStringLiteral("2001:db8::1"));
    for (const IpBlock &block : config.allowedIps) {
        if (block.isV4() && block.prefix < 32)
            candidates << QHostAddress(block.address.toIPv4Address() + 1);
        else
            candidates << block.address;
    }
    for (const QHostAddress &candidate : candidates) {
        const bool v4 = candidate.protocol() == QHostAddress::IPv4Protocol;
        if (!hasFamily(config.addresses, v4) || candidate.isLoopback() || candidate.isMulticast() || candidate.isNull()
            || (v4 && candidate.toIPv4Address() >> 24 == 0))
            continue;
        for (const IpBlock &block : config.allowedIps) {
            if (block.isV4() == v4 && candidate.isInSubnet(block.address, block.prefix))
                return candidate;
        }
    }
    return std::nullopt;
}

// One empty datagram out of the tunnel interface itself.
void sendHandshakeTrigger(const QString &interfaceName, const QHostAddress &target)
{
    const bool v4 = target.protocol() == QHostAddress::IPv4Protocol;
    const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const QByteArray name = interfaceName.toLocal8Bit();
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size()));
    if (v4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9); // discard
        address.sin_addr.s_addr = htonl(target.toIPv4Address());
        ::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(9);
        const Q_IPV6ADDR bytes = target.toIPv6Address();
        std::memcpy(&address.sin6_addr, bytes.c, 16);
        ::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ::close(fd);
}

// Whether `wg show IF latest-handshakes` shows a completed handshake.
bool handshakeIn(const QByteArray &latestHandshakes)
{
    for (const QByteArray &line : latestHandshakes.split('\n')) {
        if (line.mid(line.indexOf('\t') + 1).trimmed().toLongLong() > 0)
            return true;
    }
    return false;
}

// A command line as a list, built without an initializer list (which g++ 12
// mishandles inside co_await expressions).
template<typename... Parts>
QStringList words(const Parts &...parts)
{
    // The fold over the comma operator appends from left to right, so the arguments keep their
    // order.
    QStringList list;
    (list.append(QString(parts)), ...);
    return list;
}

QJsonArray allowToJson(const QList<AllowedEndpoint> &allow)
{
    QJsonArray array;
    for (const AllowedEndpoint &endpoint : allow)
        array.append(endpoint.toString());
    return array;
}

QList<AllowedEndpoint> allowFromJson(const QJsonValue &value)
{
    QList<AllowedEndpoint> allow;
    for (const QJsonValue &entry : value.toArray()) {
        if (const auto endpoint = AllowedEndpoint::fromString(entry.toString()))
            allow.append(*endpoint);
    }
    return allow.mid(0, maxAllow);
}

const QStringList kTunnelStateKeys = {QStringLiteral("interface"), QStringLiteral("kind"), QStringLiteral("pid"),
                                      QStringLiteral("program"), QStringLiteral("dns"), QStringLiteral("dnsIndex")};

} // namespace

LinuxTunnel::LinuxTunnel(Settings settings, QObject *parent)
    : TunnelEngine(parent)
    , m_settings(std::move(settings))
    , m_guard(LeakGuard::Settings{nftTableName(), m_settings.interfaceName, m_settings.fwMark, m_settings.routeMark})
{
    m_trafficTimer.setInterval(1s);
    connect(&m_trafficTimer, &QTimer::timeout, this, &LinuxTunnel::readCounters);
    m_protectionCheck.setInterval(1s);
    connect(&m_protectionCheck, &QTimer::timeout, this, &LinuxTunnel::checkProtection);
}

// Ends only the userspace process and waits up to a second for it. Disconnecting first keeps its
// finished signal from reaching an object being destroyed. Routes, rules and DNS are undone by
// stop(), which has to run before this.
LinuxTunnel::~LinuxTunnel()
{
    if (m_userspace) {
        m_userspace->disconnect(this);
        m_userspace->terminate();
        m_userspace->waitForFinished(1000);
    }
}

// One file per interface name, /run/tovra/state-tovra.json with the default settings. A later run
// finds it only with the same runtime folder and interface name.
QString LinuxTunnel::stateFilePath() const
{
    return m_settings.runtimeDir + QStringLiteral("/state-") + m_settings.interfaceName + QStringLiteral(".json");
}

QString LinuxTunnel::lockFilePath() const
{
    return m_settings.runtimeDir + QStringLiteral("/state-") + m_settings.interfaceName + QStringLiteral(".lock");
}

QString LinuxTunnel::resolvBackupPath() const
{
    return m_settings.runtimeDir + QStringLiteral("/state-") + m_settings.interfaceName + QStringLiteral(".resolv.conf");
}

QString LinuxTunnel::nftTableName() const
{
    return QStringLiteral("tovra_") + m_settings.interfaceName;
}

QJsonValue LinuxTunnel::endpointToJson() const
{
    if (m_endpointAddress.isEmpty())
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("name"), m_endpointName}, {QStringLiteral("address"), m_endpointAddress}};
}

// The control socket the userspace program creates for the interface; createInterface() waits for
// it to appear.
QString LinuxTunnel::uapiSocketPath(bool amneziaWg) const
{
    return (amneziaWg ? QStringLiteral("/var/run/amneziawg/") : QStringLiteral("/var/run/wireguard/"))
        + m_settings.interfaceName + QStringLiteral(".sock");
}

QJsonObject LinuxTunnel::readState() const
{
    QFile file(stateFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return TunnelStateFile::parse(file.read(TunnelStateFile::maxBytes), m_settings.interfaceName);
}

void LinuxTunnel::saveState() const
{
    // Replaced whole by a rename, so a crash leaves the old or the new one.
    // Not synced to disk: the runtime folder does not outlive a reboot, and
    // what it holds does not matter after one.
    QDir().mkpath(m_settings.runtimeDir);
    const QString path = stateFilePath();
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray text = TunnelStateFile::text(m_state);
    const bool written = file.write(text) == text.size();
    file.close();
    if (!written || ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        file.remove();
}

void LinuxTunnel::writeState(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
    for (const auto &[key, value] : entries)
        m_state.insert(key, value);
    saveState();
}

void LinuxTunnel::dropState()
{
    m_state = {};
    QFile::remove(stateFilePath());
}

void LinuxTunnel::forgetTunnelState()
{
    if (!m_protection) {
        dropState();
        return;
    }
    for (const QString &key : kTunnelStateKeys)
        m_state.remove(key);
    saveState();
}

void LinuxTunnel::setStage(const QString &stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    qCInfo(lcDaemon).noquote() << "Stage:" << stage << (m_protection ? "(leak protection on)" : "");
    Q_EMIT stateChanged();
}

void LinuxTunnel::setProtection(bool protection)
{
    if (m_protection == protection)
        return;
    m_protection = protection;
    if (protection)
        m_protectionCheck.start();
    else
        m_protectionCheck.stop();
    qCInfo(lcDaemon).noquote() << (protection ? "Leak protection on" : "Leak protection off");
    Q_EMIT stateChanged();
}

// Called after the waits of a start. If stop() or tunnelDied() raised m_generation in the
// meantime, the exception unwinds to start(), which tears down what was set up so far.
void LinuxTunnel::checkCurrent(quint64 generation) const
{
    if (generation != m_generation)
        throw EngineError(Code::cancelled, QStringLiteral("The start was cancelled by a stop"));
}

QCoro::Task<LinuxTunnel::Result> LinuxTunnel::run(QStringList command, QByteArray input, bool keepOutput)
{
    Result result;
    const QString program = command.takeFirst();
    const QStringList arguments = command;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        result.errorOutput = program.toLocal8Bit() + " is not installed";
        co_return result;
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    if (!keepOutput)
        process.setStandardOutputFile(QProcess::nullDevice());
    result.started = co_await qCoro(process).start();
    if (!result.started) {
        result.errorOutput = process.errorString().toLocal8Bit();
        co_return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!co_await qCoro(process).waitForFinished(30s)) {
        process.kill();
        process.waitForFinished(1000);
        result.errorOutput = program.toLocal8Bit() + " did not finish in time";
        result.exitCode = -1;
        co_return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errorOutput = process.readAllStandardError();
    if (keepOutput)
        result.output = process.readAllStandardOutput();
    co_return result;
}

QCoro::Task<Nftables::Result> LinuxTunnel::loadTable(QString script)
{
    // One transaction: the old table gives way to the new one at once.
    ++m_tableLoads;
    QPointer<LinuxTunnel> self(this);
    const Nftables::Result loaded = co_await m_nft.run(std::move(script));
    if (self)
        --m_tableLoads;
    co_return loaded;
}

bool LinuxTunnel::listsOwnTable(const QString &listing) const
{
    return listing.split(QLatin1Char('\n')).contains(QStringLiteral("table inet ") + nftTableName());
}

QCoro::Task<> LinuxTunnel::checkProtection()
{
    // A firewall reload (`nft flush ruleset`, a firewall manager starting
    // over) removes the table while the service holds it in force. Not
    // judged while a script of the service's own is under way.
    if (m_checkingProtection || m_tableLoads > 0 || !m_protection)
        co_return;
    m_checkingProtection = true;
    QPointer<LinuxTunnel> self(this);
    const Nftables::Result listed = co_await m_nft.run(QStringLiteral("list tables inet"));
    if (!self)
        co_return;
    m_checkingProtection = false;
    if (!listed.ok || m_tableLoads > 0 || !m_protection || listsOwnTable(listed.output))
        co_return;
    qCWarning(lcDaemon) << "The leak protection table was removed by something else (a firewall reload?); loading it again";
    std::optional<LeakGuard::BypassSets> sets;
    QString script;
    if (m_tableConfig) {
        sets = LeakGuard::bypassSets(*m_tableConfig);
        script = m_guard.tunnelScript(*m_tableConfig, *sets, false);
    } else {
        script = m_guard.blockScript(m_allow);
    }
    const Nftables::Result loaded = co_await loadTable(std::move(script));
    if (!self)
        co_return;
    if (!loaded.ok)
        qCCritical(lcDaemon).noquote() << "Loading the leak protection table again failed:" << firstLine(loaded.error);
    else if (sets)
        m_setsInTable = sets;
}

QCoro::Task<> LinuxTunnel::start(TunnelConfig config, QList<AllowedEndpoint> allow)
{
    if (m_busy)
        throw EngineError(Code::busy, QString::fromLatin1(kBusyMessage));
    if (m_stage == Stage::connected)
        throw EngineError(Code::busy, QStringLiteral("The tunnel is already up; stop it first"));
    m_busy = true;
    m_cancelKeepsProtection = false;
    const quint64 generation = ++m_generation;
    const bool wasProtected = m_protection;
    QPointer<LinuxTunnel> self(this);
    std::optional<EngineError> failure;
    try {
        co_await bringUp(std::move(config), allow, generation);
    } catch (const EngineError &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = EngineError(Code::system, QString::fromLocal8Bit(error.what()));
    }
    if (!self)
        co_return;
    if (failure) {
        // A rebuild's start keeps blocking, and so does one that a stop
        // keeping protection (a rebuild's, or SIGTERM) overtook once the
        // block was in; a fresh one that failed leaves nothing.
        const bool keep = wasProtected || (m_protection && m_cancelKeepsProtection && failure->code() == Code::cancelled);
        co_await teardownTunnel(keep);
        if (!self)
            co_return;
        if (keep)
            co_await keepBlocking(allow);
        else
            co_await liftProtection(); // a failure is logged; the start's own error is the answer
        if (!self)
            co_return;
        setStage(Stage::disconnected);
    }
    finishOperation();
    if (failure)
        throw *failure;
}

QCoro::Task<QString> LinuxTunnel::resolveEndpoint(QString host, quint64 generation)
{
    if (!QHostAddress(host).isNull())
        co_return host;
    // Looked up before the table goes in. While protection blocks, the
    // system's lookup fails at once: then the service asks the resolvers
    // itself, and failing that, the address the name had at the last start
    // that connected stands in.
    QPointer<LinuxTunnel> self(this);
    auto found = std::make_shared<QList<QHostAddress>>();
    const int lookup = QHostInfo::lookupHost(host, this, [this, found](const QHostInfo &info) {
        *found = info.addresses();
        Q_EMIT endpointLookedUp();
    });
    const auto answered = co_await qCoro(this, &LinuxTunnel::endpointLookedUp, std::chrono::milliseconds(10s));
    if (!self)
        co_return {};
    if (!answered)
        QHostInfo::abortHostLookup(lookup); // its late answer must not wake the next lookup
    checkCurrent(generation);
    for (const QHostAddress &address : std::as_const(*found)) {
        if (address.protocol() == QHostAddress::IPv4Protocol || address.protocol() == QHostAddress::IPv6Protocol)
            co_return address.toString();
    }
    if (m_protection) {
        // The block refuses the system's resolvers to every program; the
        // service asks them itself, from a socket with the tunnel's mark.
        // With systemd-resolved the file names only its local stub.
        QList<QHostAddress> resolvers = MarkedDns::resolversIn(m_settings.resolvConf);
        if (resolvers.isEmpty())
            resolvers = co_await ResolvedDns::nameServers();
        if (!self)
            co_return {};
        const QList<QHostAddress> marked = co_await MarkedDns::lookUp(host, resolvers, m_settings.fwMark, kMarkedLookupLimit);
        if (!self)
            co_return {};
        checkCurrent(generation);
        if (!marked.isEmpty()) {
            qCInfo(lcDaemon).noquote() << "The server's name was looked up past leak protection, by the service itself";
            co_return marked.first().toString();
        }
    }
    if (m_protection && !m_endpointAddress.isEmpty() && m_endpointName.compare(host, Qt::CaseInsensitive) == 0) {
        qCWarning(lcDaemon).noquote() << "The server's name could not be looked up while leak protection blocks DNS;"
                                      << "it keeps the address it had at the last start";
        co_return m_endpointAddress;
    }
    throw EngineError(Code::serverUnreachable, QStringLiteral("The server's name could not be looked up"));
}

QCoro::Task<> LinuxTunnel::bringUp(TunnelConfig config, QList<AllowedEndpoint> allow, quint64 generation)
{
    const bool amneziaWg = config.needsAmneziaWg();
    if (amneziaWg && QStandardPaths::findExecutable(QStringLiteral("awg")).isEmpty())
        throw EngineError(Code::needsAmneziaWg,
                          QStringLiteral("This server needs AmneziaWG, and the AmneziaWG tools (awg and amneziawg-go) are not installed"));
    QElapsedTimer clock;
    clock.start();
    setStage(Stage::connecting);
    // The userspace tunnel a rebuild's stop kept, down and without peers,
    // carries the new one.
    const bool reuse = m_parked && m_userspace && m_userspace->state() == QProcess::Running && m_deviceAmneziaWg == amneziaWg
        && interfaceExists(m_settings.interfaceName);
    if (m_dirty && !reuse)
        co_await teardownTunnel();
    m_parked = false;
    checkCurrent(generation);
    const QString endpointName = QHostAddress(config.endpointHost).isNull() ? config.endpointHost : QString();
    config.endpointHost = co_await resolveEndpoint(config.endpointHost, generation);
    m_dirty = true;
    writeState({{QStringLiteral("interface"), m_settings.interfaceName}, {QStringLiteral("allow"), allowToJson(allow)}});

    // Protection and the Smart VPN marking go in while the interface is
    // made, and are in force before it is up: nothing leaves outside the
    // tunnel meanwhile, and the first packet into it is already marked.
    const LeakGuard::BypassSets sets = LeakGuard::bypassSets(config);
    const QString script = m_guard.tunnelScript(config, sets, m_setsInTable == sets);
    auto guard = loadTable(script);
    const QString tool = amneziaWg ? QStringLiteral("awg") : QStringLiteral("wg");
    std::exception_ptr failure;
    std::optional<QCoro::Task<Result>> setconf;
    try {
        if (!reuse)
            co_await createInterface(amneziaWg, generation);
        checkCurrent(generation);
        // The keys and the peer go in while the table loads and the routes are set.
        setconf.emplace(run(words(tool, QStringLiteral("setconf"), m_settings.interfaceName, QStringLiteral("/dev/stdin")),
                            config.setconfText(m_settings.fwMark, amneziaWg)));
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever was started is waited for before a failure leaves: a
    // teardown must not race the table's creation or a step still running.
    const Nftables::Result guarded = co_await guard;
    m_setsInTable.reset();
    if (guarded.ok) {
        m_setsInTable = sets;
        m_tableConfig = config;
        writeState({{QStringLiteral("protection"), true}});
        m_allow = allow;
        setProtection(true);
    } else if (!failure) {
        failure = std::make_exception_ptr(
            EngineError(Code::system, QStringLiteral("Loading leak protection into nftables failed: %1").arg(firstLine(guarded.error))));
    }
    if (!failure && generation != m_generation)
        failure = std::make_exception_ptr(EngineError(Code::cancelled, QStringLiteral("The start was cancelled by a stop")));

    // With the table in force, the routes, DNS and the forgetting of stale
    // flows go in side by side.
    std::optional<QCoro::Task<Result>> v4;
    QString v6Lines;
    std::optional<QCoro::Task<>> dns;
    if (!failure) {
        forgetStaleFlows(config.addresses);
        QString v4Lines;
        for (const IpBlock &address : config.addresses)
            v4Lines += QStringLiteral("address add %1 dev %2\n").arg(address.toString(), m_settings.interfaceName);
        v4Lines += QStringLiteral("link set dev %1 mtu %2 up\n").arg(m_settings.interfaceName).arg(config.mtu.value_or(1420));
        if (hasFamily(config.addresses, true))
            v4Lines += familyRoutingLines(config.allowedIps, true, sets.v4.isEmpty(), m_settings);
        // A family the tunnel has no address for is not routed into it (leak
        // protection rejects it at once).
        v6Lines = hasFamily(config.addresses, false) ? familyRoutingLines(config.allowedIps, false, sets.v6.isEmpty(), m_settings) : QString();
        v4.emplace(run(words(QStringLiteral("ip"), QStringLiteral("-batch"), QStringLiteral("-")), v4Lines.toUtf8()));

        // Answers to marked packets come back unmarked; the reverse-path filter
        // must look at the mark they would have had.
        QFile validMark(QStringLiteral("/proc/sys/net/ipv4/conf/all/src_valid_mark"));
        if (validMark.open(QIODevice::WriteOnly))
            validMark.write("1\n");
        // Answers to rerouted packets arrive on the tunnel from addresses the
        // main table sends elsewhere: the tunnel's own reverse-path check is loose.
        QFile reversePath(QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter").arg(m_settings.interfaceName));
        if (reversePath.open(QIODevice::WriteOnly))
            reversePath.write("2\n");
        dns.emplace(setDns(config.dns));
    }
    const auto keepFirst = [&failure](std::exception_ptr error) {
        if (!failure)
            failure = std::move(error);
    };
    if (setconf) {
        const Result result = co_await *setconf;
        if (!result.ok()) // its messages may quote the configuration: not repeated
            keepFirst(std::make_exception_ptr(
                EngineError(Code::system, QStringLiteral("%1 setconf refused the keys or the peer (exit status %2)").arg(tool).arg(result.exitCode))));
    }
    if (v4) {
        const Result result = co_await *v4;
        if (!result.ok())
            keepFirst(std::make_exception_ptr(
                EngineError(Code::system, QStringLiteral("Setting up addresses and routes failed: %1").arg(firstLine(result.errorOutput)))));
    }
    // IPv6 routes only once the first batch has brought the link up: the
    // kernel refuses an IPv6 route over a link that is down.
    if (!failure && !v6Lines.isEmpty()) {
        const Result result = co_await run(words(QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("-batch"), QStringLiteral("-")), v6Lines.toUtf8());
        if (!result.ok())
            keepFirst(std::make_exception_ptr(
                EngineError(Code::system, QStringLiteral("Setting up IPv6 routes failed: %1").arg(firstLine(result.errorOutput)))));
    }
    if (dns) {
        try {
            co_await *dns;
        } catch (...) {
            keepFirst(std::current_exception());
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    checkCurrent(generation);
    const qint64 setUp = clock.elapsed();
    co_await waitForHandshake(config, amneziaWg, generation);
    checkCurrent(generation);

    qCInfo(lcDaemon).noquote() << "Tunnel up in" << clock.elapsed() << "ms (set up in" << setUp << "ms, then the handshake):"
                               << config.allowedIps.size() << "allowed blocks";
    m_endpointName = endpointName;
    m_endpointAddress = endpointName.isEmpty() ? QString() : config.endpointHost;
    writeState({{QStringLiteral("endpoint"), endpointToJson()}});
    setStage(Stage::connected);
    m_trafficTimer.start();
    readCounters();
}

QCoro::Task<> LinuxTunnel::createInterface(bool amneziaWg, quint64 generation)
{
    const QString &name = m_settings.interfaceName;
    if (m_settings.tryKernel) {
        const Result kernel = co_await run(words(QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), name, QStringLiteral("type"),
                                                 amneziaWg ? QStringLiteral("amneziawg") : QStringLiteral("wireguard")));
        checkCurrent(generation);
        if (kernel.ok()) {
            writeState({{QStringLiteral("kind"), QStringLiteral("kernel")}});
            co_return;
        }
    }
    const QString program = amneziaWg ? QStringLiteral("amneziawg-go") : QStringLiteral("wireguard-go");
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        if (amneziaWg)
            throw EngineError(Code::needsAmneziaWg,
                              QStringLiteral("This server needs AmneziaWG, and the AmneziaWG tools (awg and amneziawg-go) are not installed"));
        throw EngineError(Code::system, QStringLiteral("The kernel has no WireGuard and wireguard-go is not installed"));
    }
    auto *process = new QProcess(this);
    m_userspace = process;
    m_deviceAmneziaWg = amneziaWg;
    process->setProgram(path);
    process->setArguments({QStringLiteral("-f"), name});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The userspace tunnel ends with the daemon, even when the daemon is killed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process, &QProcess::finished, this, [this, process] {
        process->deleteLater();
        if (!m_tearingDown && m_userspace == process)
            tunnelDied(QStringLiteral("the userspace WireGuard process exited"));
    });
    process->start();
    if (!process->waitForStarted(5000))
        throw EngineError(Code::system, QStringLiteral("%1 did not start").arg(program));
    writeState({{QStringLiteral("kind"), QStringLiteral("userspace")},
                {QStringLiteral("pid"), QString::number(process->processId())},
                {QStringLiteral("program"), program}});

    // Ready once its control socket is there.
    const QString socket = uapiSocketPath(amneziaWg);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(socket) || !interfaceExists(name)) {
        if (!m_userspace || m_userspace->state() == QProcess::NotRunning)
            throw EngineError(Code::system, QStringLiteral("%1 exited while creating the interface").arg(program));
        if (waited.elapsed() > 5000)
            throw EngineError(Code::system, QStringLiteral("%1 did not create the interface in time").arg(program));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(2ms);
        co_await timer;
        checkCurrent(generation);
    }
}

void LinuxTunnel::forgetStaleFlows(QList<IpBlock> ownAddresses)
{
    // A flow tracked before the tunnel's routes and marking (a UDP socket
    // sending on, a ping) keeps its tracking entry, and with it the LAN
    // source address, and would enter the tunnel with it for as long as it
    // runs. Its entries go, so that its next packet is tracked, and
    // masqueraded, anew. TCP is left alone: a connection cannot move into
    // the tunnel anyway, and one that bypasses it should not be disturbed.
    // With the table in force, a packet of such a flow is dropped until the
    // routes are there, so the entries can go meanwhile. The start does not
    // wait for the end (each run walks the kernel's whole tracking table,
    // some 15 ms): a flow whose old entry lasts a little longer only loses
    // those packets, inside the tunnel.
    if (QStandardPaths::findExecutable(QStringLiteral("conntrack")).isEmpty()) {
        qCWarning(lcDaemon) << "conntrack is not installed: flows that began before the tunnel keep their old path";
        return;
    }
    std::vector<QStringList> commands;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        const bool v4 = address.protocol() == QHostAddress::IPv4Protocol;
        if (address.isLoopback() || address.isLinkLocal() || !hasFamily(ownAddresses, v4))
            continue;
        if (std::any_of(ownAddresses.cbegin(), ownAddresses.cend(), [&](const IpBlock &block) { return block.address == address; }))
            continue;
        const QString family = v4 ? QStringLiteral("ipv4") : QStringLiteral("ipv6");
        for (const QString &protocol : {QStringLiteral("udp"), v4 ? QStringLiteral("icmp") : QStringLiteral("icmpv6")})
            commands.push_back(words(QStringLiteral("conntrack"), QStringLiteral("-D"), QStringLiteral("-f"), family, QStringLiteral("-p"), protocol,
                                     QStringLiteral("-s"), address.toString()));
    }
    // Exit status 1 only says that nothing matched.
    for (QStringList &command : commands)
        run(std::move(command));
}

QCoro::Task<> LinuxTunnel::setDns(QList<QHostAddress> servers)
{
    if (servers.isEmpty())
        co_return; // leak protection lets DNS out only through the tunnel
    QString method = m_settings.dnsMethod;
    if (method == QLatin1String("auto")) {
        const QString resolvconf = QStandardPaths::findExecutable(QStringLiteral("resolvconf"));
        if (co_await ResolvedDns::available())
            method = QStringLiteral("resolved");
        // systemd-resolved's own resolvconf works only while it runs.
        else if (!resolvconf.isEmpty() && !QFileInfo(resolvconf).canonicalFilePath().endsWith(QLatin1String("/resolvectl")))
            method = QStringLiteral("resolvconf");
        else
            method = QStringLiteral("file");
    }
    m_dnsApplied = method;
    QString error;
    if (method == QLatin1String("resolved")) {
        m_dnsInterfaceIndex = int(::if_nametoindex(m_settings.interfaceName.toLocal8Bit().constData()));
        writeState({{QStringLiteral("dns"), method}, {QStringLiteral("dnsIndex"), m_dnsInterfaceIndex}});
        error = co_await ResolvedDns::apply(m_dnsInterfaceIndex, servers);
    } else if (method == QLatin1String("resolvconf")) {
        writeState({{QStringLiteral("dns"), method}});
        QByteArray input;
        for (const QHostAddress &server : std::as_const(servers))
            input += "nameserver " + server.toString().toLatin1() + '\n';
        const Result result = co_await run(words(QStringLiteral("resolvconf"), QStringLiteral("-a"), QStringLiteral("tun.") + m_settings.interfaceName,
                                                 QStringLiteral("-m"), QStringLiteral("0"), QStringLiteral("-x")),
                                           input);
        if (!result.ok())
            error = QStringLiteral("resolvconf failed: %1").arg(firstLine(result.errorOutput));
    } else {
        writeState({{QStringLiteral("dns"), method}});
        error = ResolvConfFile::apply(m_settings.resolvConf, resolvBackupPath(), servers);
    }
    if (!error.isEmpty())
        throw EngineError(Code::dnsUnavailable, QStringLiteral("The tunnel's DNS could not be set (%1): %2").arg(method, error));
}

QCoro::Task<> LinuxTunnel::restoreDns(QJsonObject state)
{
    const QString dns = state.value(QStringLiteral("dns")).toString(m_dnsApplied);
    QString error;
    if (dns == QLatin1String("resolved")) {
        const int index = state.value(QStringLiteral("dnsIndex")).toInt(m_dnsInterfaceIndex);
        // The link's settings go with the link; a leftover index may be another link's by now.
        if (index > 0 && int(::if_nametoindex(m_settings.interfaceName.toLocal8Bit().constData())) == index)
            error = co_await ResolvedDns::revert(index);
    } else if (dns == QLatin1String("resolvconf")) {
        co_await run(words(QStringLiteral("resolvconf"), QStringLiteral("-d"), QStringLiteral("tun.") + m_settings.interfaceName, QStringLiteral("-f")));
    }
    // The file's backup is there only while the file holds the tunnel's servers.
    if (const QString failed = ResolvConfFile::restore(m_settings.resolvConf, resolvBackupPath()); !failed.isEmpty())
        error = failed;
    if (!error.isEmpty())
        qCWarning(lcDaemon).noquote() << "Restoring DNS failed:" << error;
    m_dnsApplied.clear();
    m_dnsInterfaceIndex = 0;
}

QCoro::Task<bool> LinuxTunnel::handshakeSeen(bool amneziaWg)
{
    const QString path = uapiSocketPath(amneziaWg);
    if (!QFileInfo::exists(path)) { // the kernel's interface has no control socket
        const Result result = co_await run(words(amneziaWg ? QStringLiteral("awg") : QStringLiteral("wg"), QStringLiteral("show"),
                                                 m_settings.interfaceName, QStringLiteral("latest-handshakes")),
                                           {}, true);
        co_return result.ok() && handshakeIn(result.output);
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!co_await qCoro(socket).waitForConnected(500ms))
        co_return false;
    socket.write("get=1\n\n");
    // The peer's handshake time comes before its allowed IPs, which are tens
    // of thousands of lines with Smart VPN: read no further than it.
    QByteArray answer;
    qsizetype from = 0;
    for (;;) {
        for (qsizetype lf = answer.indexOf('\n', from); lf >= 0; from = lf + 1, lf = answer.indexOf('\n', from)) {
            const QByteArrayView line(answer.constData() + from, lf - from);
            if (line.isEmpty())
                co_return false; // the end, and no peer
            if (line.startsWith("last_handshake_time_sec=")) // the one peer
                co_return line.sliced(24).toByteArray().toLongLong() > 0;
        }
        if (answer.size() - from > 4096 || !co_await qCoro(socket).waitForReadyRead(500ms))
            co_return false;
        answer += socket.readAll();
    }
}

QCoro::Task<> LinuxTunnel::waitForHandshake(TunnelConfig config, bool amneziaWg, quint64 generation)
{
    // With a keepalive WireGuard starts its handshake as the interface comes up.
    if (!config.persistentKeepalive.value_or(0)) {
        if (const auto target = handshakeTriggerTarget(config))
            sendHandshakeTrigger(m_settings.interfaceName, *target);
    }
    // A userspace tunnel answers over its control socket, cheap enough to
    // ask often at first; the kernel's needs a `wg show` process each time.
    const bool overProcess = !QFileInfo::exists(uapiSocketPath(amneziaWg));
    QPointer<LinuxTunnel> self(this);
    QElapsedTimer waited;
    waited.start();
    while (!co_await handshakeSeen(amneziaWg)) {
        if (!self)
            co_return;
        checkCurrent(generation);
        if (waited.elapsed() >= m_settings.handshakeLimit.count())
            throw EngineError(Code::serverUnreachable, QStringLiteral("The server did not answer: no handshake within %1 s")
                                                           .arg(double(m_settings.handshakeLimit.count()) / 1000.0));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(!overProcess && waited.elapsed() < 500 ? 3ms : 50ms);
        co_await timer;
        if (!self)
            co_return;
        checkCurrent(generation);
    }
}

QCoro::Task<> LinuxTunnel::teardownTunnel(bool keepDevice)
{
    m_tearingDown = true;
    m_trafficTimer.stop();
    QPointer<LinuxTunnel> self(this);
    const QJsonObject state = m_state;
    const QString &name = m_settings.interfaceName;
    // Only a userspace process of this run can be kept: ending one takes
    // some 60 ms, and its interface goes with it.
    keepDevice = keepDevice && !m_exiting && m_userspace && m_userspace->state() == QProcess::Running;

    // Rules by priority and the table's routes, in both families; -force
    // goes on past the ones that are not there. The link goes meanwhile, or
    // a kept one is left down, without addresses and peers.
    QString rules;
    for (int i = 0; i < 2; ++i) {
        rules += QStringLiteral("rule del priority %1\n").arg(m_settings.rulePriority);
        rules += QStringLiteral("rule del priority %1\n").arg(m_settings.rulePriority + 1);
    }
    rules += QStringLiteral("route flush table %1\n").arg(m_settings.table);
    const QString device = keepDevice ? QStringLiteral("link set dev %1 down\naddress flush dev %1\n").arg(name) : QString();
    auto v4 = run(words(QStringLiteral("ip"), QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")), (rules + device).toUtf8());
    auto v6 = run(words(QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")), rules.toUtf8());
    co_await restoreDns(state);
    if (!self)
        co_return;
    if (keepDevice) {
        const Result peers = co_await run(words(m_deviceAmneziaWg ? QStringLiteral("awg") : QStringLiteral("wg"), QStringLiteral("setconf"), name,
                                                QStringLiteral("/dev/stdin")),
                                          QByteArrayLiteral("[Interface]\n"));
        if (!self)
            co_return;
        if (!peers.ok())
            keepDevice = false; // then it goes after all
    }
    if (keepDevice) {
        // Kept, with its process.
    } else if (m_userspace) {
        // A userspace tunnel takes its interface with it when it ends;
        // deleting the interface under it first would wait for it to let go.
        QProcess *process = m_userspace;
        m_userspace = nullptr;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!co_await qCoro(*process).waitForFinished(2s))
                process->kill();
        }
        process->deleteLater();
    } else if (const qint64 pid = state.value(QStringLiteral("pid")).toString().toLongLong(); pid > 1) {
        // A userspace process of an earlier run: only when it is still the
        // one that ran this interface.
        const QString program = state.value(QStringLiteral("program")).toString();
        const QString comm = readSmallFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
        const QString cmdline = readSmallFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!program.isEmpty() && comm == program.left(15) && cmdline.split(QChar(0)).contains(name)) {
            qCInfo(lcDaemon).noquote() << "Stopping a leftover" << program << "process" << pid;
            ::kill(pid_t(pid), SIGTERM);
        }
    }
    if (!self)
        co_return;
    if (!keepDevice && interfaceExists(name))
        co_await run(words(QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), name));
    co_await v4;
    co_await v6;
    if (!self)
        co_return;
    m_parked = keepDevice;
    if (keepDevice) {
        m_state.remove(QStringLiteral("dns"));
        m_state.remove(QStringLiteral("dnsIndex"));
        saveState();
    } else {
        forgetTunnelState();
        m_dirty = false;
    }
    m_tearingDown = false;
}

QCoro::Task<> LinuxTunnel::keepBlocking(QList<AllowedEndpoint> allow)
{
    QPointer<LinuxTunnel> self(this);
    const Nftables::Result result = co_await loadTable(m_guard.blockScript(allow));
    if (!self)
        co_return;
    if (!result.ok) {
        // The table before stays: it blocks too, only without the allowed endpoints.
        qCCritical(lcDaemon).noquote() << "Loading the block alone into nftables failed:" << firstLine(result.error);
        co_return;
    }
    m_allow = allow;
    m_tableConfig.reset();
    writeState({{QStringLiteral("protection"), true}, {QStringLiteral("allow"), allowToJson(allow)}, {QStringLiteral("endpoint"), endpointToJson()}});
    setProtection(true);
}

QCoro::Task<QString> LinuxTunnel::liftProtection()
{
    QPointer<LinuxTunnel> self(this);
    const Nftables::Result result = co_await loadTable(m_guard.removeScript());
    if (!self)
        co_return {};
    if (!result.ok) {
        const QString error = QStringLiteral("Removing the nftables table failed: %1").arg(firstLine(result.error));
        qCCritical(lcDaemon).noquote() << error;
        co_return error;
    }
    setProtection(false);
    m_setsInTable.reset();
    m_tableConfig.reset();
    m_endpointName.clear();
    m_endpointAddress.clear();
    if (!m_dirty)
        dropState();
    else
        writeState({{QStringLiteral("protection"), false}});
    co_return {};
}

void LinuxTunnel::finishOperation()
{
    m_busy = false;
    Q_EMIT operationFinished();
}

QCoro::Task<> LinuxTunnel::stop(bool keepProtection)
{
    m_cancelKeepsProtection = keepProtection;
    ++m_generation; // a start in flight gives up at its next step
    QPointer<LinuxTunnel> self(this);
    // Several stops may wait for one running operation (SIGTERM's and the
    // user's): each wakes in turn, and one that finds another stop under
    // way by then waits again, all under one deadline that leaves the last
    // of them time within systemd's stop timeout.
    const auto deadline = std::chrono::steady_clock::now() + kStopWaitLimit;
    while (m_busy) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw EngineError(Code::busy, QStringLiteral("The running start or stop did not finish"));
        co_await qCoro(this, &LinuxTunnel::operationFinished, left);
        if (!self)
            co_return;
    }
    const bool tunnelThere = m_stage != Stage::disconnected || m_dirty;
    const bool lift = m_protection && !keepProtection;
    if (!tunnelThere && !lift)
        co_return;
    m_busy = true;
    if (m_stage != Stage::disconnected)
        setStage(Stage::disconnecting);
    if (tunnelThere)
        co_await teardownTunnel(!lift && m_protection);
    if (!self)
        co_return;
    QString liftError;
    if (lift)
        liftError = co_await liftProtection();
    else if (m_protection)
        co_await keepBlocking(m_allow);
    if (!self)
        co_return;
    setStage(Stage::disconnected);
    finishOperation();
    // The tunnel is down, but the block stays: not the stop that was asked for.
    if (!liftError.isEmpty())
        throw EngineError(Code::system, QStringLiteral("The tunnel is down, but leak protection could not be lifted (%1)").arg(liftError));
}

QCoro::Task<> LinuxTunnel::stopForExit()
{
    m_exiting = true;
    co_await stop(true);
}

QCoro::Task<> LinuxTunnel::recover()
{
    m_busy = true;
    QPointer<LinuxTunnel> self(this);
    m_state = readState(); // what the run before left
    const QJsonObject state = m_state;
    const Nftables::Result tables = co_await loadTable(QStringLiteral("list tables inet"));
    if (!self)
        co_return;
    const bool blocking = listsOwnTable(tables.output);
    co_await teardownTunnel();
    if (!self)
        co_return;
    if (blocking) {
        // The run before ended without lifting protection (a crash): it
        // stays until a client starts again or lifts it.
        qCWarning(lcDaemon) << "An earlier run left leak protection in force; it stays until a client starts the tunnel or stops it";
        const QJsonObject endpoint = state.value(QStringLiteral("endpoint")).toObject();
        if (!QHostAddress(endpoint.value(QStringLiteral("address")).toString()).isNull()) {
            m_endpointName = endpoint.value(QStringLiteral("name")).toString();
            m_endpointAddress = endpoint.value(QStringLiteral("address")).toString();
        }
        co_await keepBlocking(allowFromJson(state.value(QStringLiteral("allow"))));
        if (!self)
            co_return;
    } else {
        dropState();
    }
    finishOperation(); // a SIGTERM meanwhile has its stop waiting
}

QCoro::Task<bool> LinuxTunnel::removeLeftovers()
{
    m_busy = true;
    QPointer<LinuxTunnel> self(this);
    m_state = readState(); // what the run before left
    co_await teardownTunnel();
    if (!self)
        co_return false;
    const Nftables::Result removed = co_await loadTable(m_guard.removeScript());
    if (!self)
        co_return false;
    finishOperation();
    if (!removed.ok) {
        qCCritical(lcDaemon).noquote() << "Removing the nftables table failed:" << firstLine(removed.error);
        co_return false;
    }
    dropState();
    m_setsInTable.reset();
    co_return true;
}

void LinuxTunnel::readCounters()
{
    if (const auto counters = interfaceCounters(m_settings.interfaceName)) {
        Q_EMIT traffic(counters->received, counters->sent);
        return;
    }
    // Unknown for once (the line cut or garbled, or missed by a read that
    // raced a change of interfaces): only a missing interface ends the tunnel.
    if (!interfaceExists(m_settings.interfaceName))
        tunnelDied(QStringLiteral("the interface disappeared"));
}

void LinuxTunnel::tunnelDied(const QString &why)
{
    if (m_stage == Stage::disconnected || m_tearingDown)
        return;
    qCWarning(lcDaemon).noquote() << "The tunnel went down:" << why;
    m_trafficTimer.stop();
    if (m_busy) {
        // A start in flight notices by itself and tears down.
        ++m_generation;
        return;
    }
    m_busy = true;
    // Not the user's disconnect: protection stays until a client lifts it.
    [](QPointer<LinuxTunnel> self) -> QCoro::Task<> {
        co_await self->teardownTunnel();
        if (self)
            co_await self->keepBlocking(self->m_allow);
        if (self) {
            self->setStage(Stage::disconnected);
            self->finishOperation();
        }
    }(this);
}
