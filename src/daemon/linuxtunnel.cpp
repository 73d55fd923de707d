#include "linuxtunnel.h"

#include "daemonlog.h"
#include "protocol/tunnelprotocol.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <csignal>
#include <exception>
#include <optional>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/types.h>

using namespace TunnelProtocol;
using namespace std::chrono_literals;

namespace {

QString firstLine(const QByteArray &output)
{
    const QString text = QString::fromLocal8Bit(output).trimmed();
    return text.section(QLatin1Char('\n'), 0, 0).left(200);
}

// Whether the interface exists in this process's network namespace (which
// /sys need not show).
bool interfaceExists(const QString &name)
{
    return ::if_nametoindex(name.toLocal8Bit().constData()) != 0;
}

// The interface's received and sent bytes from /proc/net/dev, which follows
// the reader's network namespace.
std::optional<std::pair<quint64, quint64>> interfaceCounters(const QString &name)
{
    QFile file(QStringLiteral("/proc/net/dev"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = name.toLocal8Bit() + ':';
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = trimmed.mid(prefix.size()).simplified().split(' ');
        if (fields.size() < 9)
            return std::nullopt;
        return std::make_pair(fields.at(0).toULongLong(), fields.at(8).toULongLong());
    }
    return std::nullopt;
}

QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.read(4096));
}

QString familyRoutingLines(const QList<IpBlock> &blocks, bool v4, const LinuxTunnel::Settings &s, bool *needsSet)
{
    bool whole = false;
    bool partial = false;
    for (const IpBlock &block : blocks) {
        if (block.isV4() != v4)
            continue;
        (block.isWholeFamily() ? whole : partial) = true;
    }
    *needsSet = partial && !whole;
    if (!whole && !partial)
        return {};
    const QString table = QString::number(s.table);
    QString lines = QStringLiteral("route replace %1 dev %2 table %3\n")
                        .arg(v4 ? QStringLiteral("0.0.0.0/0") : QStringLiteral("::/0"), s.interfaceName, table);
    // Routes more specific than a default in the main table (the local
    // network) still win.
    lines += QStringLiteral("rule add table main suppress_prefixlength 0 priority %1\n").arg(s.rulePriority);
    if (whole)
        lines += QStringLiteral("rule add not fwmark %1 table %2 priority %3\n").arg(s.fwMark).arg(table).arg(s.rulePriority + 1);
    else
        lines += QStringLiteral("rule add fwmark %1 table %2 priority %3\n").arg(s.routeMark).arg(table).arg(s.rulePriority + 1);
    return lines;
}

// A command line as a list, built without an initializer list (which g++ 12
// mishandles inside co_await expressions).
template<typename... Parts>
QStringList words(const Parts &...parts)
{
    QStringList list;
    (list.append(QString(parts)), ...);
    return list;
}

} // namespace

LinuxTunnel::LinuxTunnel(Settings settings, QObject *parent)
    : TunnelEngine(parent)
    , m_settings(std::move(settings))
{
    m_trafficTimer.setInterval(1s);
    connect(&m_trafficTimer, &QTimer::timeout, this, &LinuxTunnel::readCounters);
}

LinuxTunnel::~LinuxTunnel()
{
    if (m_userspace) {
        m_userspace->disconnect(this);
        m_userspace->terminate();
        m_userspace->waitForFinished(1000);
    }
}

QString LinuxTunnel::stateFilePath() const
{
    return m_settings.runtimeDir + QStringLiteral("/state-") + m_settings.interfaceName + QStringLiteral(".json");
}

QString LinuxTunnel::nftTableName() const
{
    return QStringLiteral("tovra_") + m_settings.interfaceName;
}

QString LinuxTunnel::uapiSocketPath(bool amneziaWg) const
{
    return (amneziaWg ? QStringLiteral("/var/run/amneziawg/") : QStringLiteral("/var/run/wireguard/"))
        + m_settings.interfaceName + QStringLiteral(".sock");
}

void LinuxTunnel::writeState(const QString &key, const QString &value)
{
    QJsonObject state;
    QFile existing(stateFilePath());
    if (existing.open(QIODevice::ReadOnly))
        state = QJsonDocument::fromJson(existing.readAll()).object();
    existing.close();
    state.insert(key, value);
    QDir().mkpath(m_settings.runtimeDir);
    QFile::setPermissions(m_settings.runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    QSaveFile file(stateFilePath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void LinuxTunnel::setStage(const QString &stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    qCInfo(lcDaemon).noquote() << "Stage:" << stage;
    Q_EMIT stageChanged(stage);
}

void LinuxTunnel::checkCurrent(quint64 generation) const
{
    if (generation != m_generation)
        throw EngineError(Code::cancelled, QStringLiteral("The start was cancelled by a stop"));
}

QCoro::Task<LinuxTunnel::Result> LinuxTunnel::run(QStringList command, QByteArray input)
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
    co_return result;
}

QCoro::Task<> LinuxTunnel::start(TunnelConfig config)
{
    if (m_busy)
        throw EngineError(Code::busy, QStringLiteral("A start or stop is already under way"));
    if (m_stage == QLatin1String("connected"))
        throw EngineError(Code::busy, QStringLiteral("The tunnel is already up; stop it first"));
    m_busy = true;
    const quint64 generation = ++m_generation;
    QPointer<LinuxTunnel> self(this);
    std::optional<EngineError> failure;
    try {
        co_await bringUp(std::move(config), generation);
    } catch (const EngineError &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = EngineError(Code::system, QString::fromLocal8Bit(error.what()));
    }
    if (!self)
        co_return;
    if (failure) {
        co_await teardown();
        setStage(QStringLiteral("disconnected"));
    }
    m_busy = false;
    Q_EMIT operationFinished();
    if (failure)
        throw *failure;
}

QString LinuxTunnel::markingScript(const TunnelConfig &config, bool v4Set, bool v6Set) const
{
    QString script = QStringLiteral("table inet %1 {\n").arg(nftTableName());
    for (int family = 0; family < 2; ++family) {
        const bool v4 = family == 0;
        if (!(v4 ? v4Set : v6Set))
            continue;
        script += QStringLiteral("  set %1 { type %2; flags interval; auto-merge; elements = { ")
                      .arg(v4 ? QStringLiteral("tunnel4") : QStringLiteral("tunnel6"),
                           v4 ? QStringLiteral("ipv4_addr") : QStringLiteral("ipv6_addr"));
        bool first = true;
        for (const IpBlock &block : config.allowedIps) {
            if (block.isV4() != v4)
                continue;
            if (!first)
                script += QLatin1Char(',');
            first = false;
            script += block.toString();
        }
        script += QStringLiteral(" } }\n");
    }
    script += QStringLiteral("  chain output {\n    type route hook output priority mangle; policy accept;\n"
                             "    meta mark %1 return\n").arg(m_settings.fwMark);
    if (v4Set)
        script += QStringLiteral("    ip daddr @tunnel4 meta mark set %1\n").arg(m_settings.routeMark);
    if (v6Set)
        script += QStringLiteral("    ip6 daddr @tunnel6 meta mark set %1\n").arg(m_settings.routeMark);
    // A socket picked its source address before nftables marked its
    // packets for the tunnel; those leave with the tunnel's address.
    script += QStringLiteral("  }\n  chain postrouting {\n    type nat hook postrouting priority srcnat; policy accept;\n"
                             "    oifname \"%1\" meta mark %2 masquerade\n  }\n}\n")
                  .arg(m_settings.interfaceName)
                  .arg(m_settings.routeMark);
    return script;
}

QCoro::Task<> LinuxTunnel::bringUp(TunnelConfig config, quint64 generation)
{
    const bool amneziaWg = config.needsAmneziaWg();
    if (amneziaWg && QStandardPaths::findExecutable(QStringLiteral("awg")).isEmpty())
        throw EngineError(Code::needsAmneziaWg,
                          QStringLiteral("This server needs AmneziaWG, and the AmneziaWG tools (awg and amneziawg-go) are not installed"));
    QElapsedTimer clock;
    clock.start();
    setStage(QStringLiteral("connecting"));
    if (m_dirty)
        co_await teardown();
    checkCurrent(generation);
    m_dirty = true;
    writeState(QStringLiteral("interface"), m_settings.interfaceName);

    bool v4Set = false;
    bool v6Set = false;
    QString v4Lines;
    for (const IpBlock &address : config.addresses)
        v4Lines += QStringLiteral("address add %1 dev %2\n").arg(address.toString(), m_settings.interfaceName);
    v4Lines += QStringLiteral("link set dev %1 mtu %2 up\n").arg(m_settings.interfaceName).arg(config.mtu.value_or(1420));
    v4Lines += familyRoutingLines(config.allowedIps, true, m_settings, &v4Set);
    const QString v6Lines = familyRoutingLines(config.allowedIps, false, m_settings, &v6Set);

    // Loading the Smart VPN blocks is the longest step and needs nothing
    // from the interface (its chains match the interface by name), so it
    // runs while the interface is made. One transaction: the table, its sets
    // and chains appear together or not at all.
    std::optional<QCoro::Task<Result>> marking;
    if (v4Set || v6Set) {
        writeState(QStringLiteral("nft"), nftTableName());
        marking.emplace(run(words(QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")),
                            markingScript(config, v4Set, v6Set).toUtf8()));
    }
    std::exception_ptr interfaceFailure;
    try {
        co_await configureInterface(config, amneziaWg, v4Lines, v6Lines, generation);
    } catch (...) {
        interfaceFailure = std::current_exception();
    }
    // Never left running: a teardown must not race the table's creation.
    if (marking) {
        const Result result = co_await *marking;
        if (!interfaceFailure && !result.ok())
            throw EngineError(Code::system, QStringLiteral("Loading the Smart VPN blocks into nftables failed: %1").arg(firstLine(result.errorOutput)));
    }
    if (interfaceFailure)
        std::rethrow_exception(interfaceFailure);
    checkCurrent(generation);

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

    co_await setDns(config);
    checkCurrent(generation);

    qCInfo(lcDaemon).noquote() << "Tunnel up in" << clock.elapsed() << "ms:" << config.allowedIps.size() << "allowed blocks";
    setStage(QStringLiteral("connected"));
    m_trafficTimer.start();
    readCounters();
}

QCoro::Task<> LinuxTunnel::configureInterface(const TunnelConfig &config, bool amneziaWg, const QString &v4Lines, const QString &v6Lines,
                                              quint64 generation)
{
    co_await createInterface(amneziaWg, generation);
    checkCurrent(generation);

    const QString tool = amneziaWg ? QStringLiteral("awg") : QStringLiteral("wg");
    Result result = co_await run(words(tool, QStringLiteral("setconf"), m_settings.interfaceName, QStringLiteral("/dev/stdin")),
                                 config.setconfText(m_settings.fwMark, amneziaWg));
    checkCurrent(generation);
    if (!result.ok()) // its messages may quote the configuration: not repeated
        throw EngineError(Code::system, QStringLiteral("%1 setconf refused the keys or the peer (exit status %2)").arg(tool).arg(result.exitCode));

    result = co_await run(words(QStringLiteral("ip"), QStringLiteral("-batch"), QStringLiteral("-")), v4Lines.toUtf8());
    checkCurrent(generation);
    if (!result.ok())
        throw EngineError(Code::system, QStringLiteral("Setting up addresses and routes failed: %1").arg(firstLine(result.errorOutput)));
    if (!v6Lines.isEmpty()) {
        result = co_await run(words(QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("-batch"), QStringLiteral("-")), v6Lines.toUtf8());
        checkCurrent(generation);
        if (!result.ok())
            throw EngineError(Code::system, QStringLiteral("Setting up IPv6 routes failed: %1").arg(firstLine(result.errorOutput)));
    }
}

QCoro::Task<> LinuxTunnel::createInterface(bool amneziaWg, quint64 generation)
{
    const QString &name = m_settings.interfaceName;
    if (m_settings.tryKernel) {
        const Result kernel = co_await run(words(QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), name, QStringLiteral("type"),
                                                                 amneziaWg ? QStringLiteral("amneziawg") : QStringLiteral("wireguard")));
        checkCurrent(generation);
        if (kernel.ok()) {
            writeState(QStringLiteral("kind"), QStringLiteral("kernel"));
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
    writeState(QStringLiteral("kind"), QStringLiteral("userspace"));
    writeState(QStringLiteral("pid"), QString::number(process->processId()));
    writeState(QStringLiteral("program"), program);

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
        timer.start(5ms);
        co_await timer;
        checkCurrent(generation);
    }
}

QCoro::Task<> LinuxTunnel::setDns(const TunnelConfig &config)
{
    if (config.dns.isEmpty())
        co_return;
    QString method = m_settings.dnsMethod;
    if (method == QLatin1String("auto")) {
        if (QFileInfo::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"))
            && !QStandardPaths::findExecutable(QStringLiteral("resolvectl")).isEmpty())
            method = QStringLiteral("resolved");
        else if (!QStandardPaths::findExecutable(QStringLiteral("resolvconf")).isEmpty())
            method = QStringLiteral("resolvconf");
        else
            method = QStringLiteral("none");
    }
    QStringList servers;
    for (const QHostAddress &server : config.dns)
        servers.append(server.toString());
    if (method == QLatin1String("none")) {
        qCWarning(lcDaemon) << "DNS not set: neither systemd-resolved nor resolvconf is available";
        co_return;
    }
    writeState(QStringLiteral("dns"), method);
    m_dnsApplied = method;
    Result result;
    if (method == QLatin1String("resolved")) {
        result = co_await run(words(QStringLiteral("resolvectl"), QStringLiteral("dns"), m_settings.interfaceName) + servers);
        if (result.ok())
            result = co_await run(words(QStringLiteral("resolvectl"), QStringLiteral("domain"), m_settings.interfaceName, QStringLiteral("~.")));
    } else {
        QByteArray input;
        for (const QString &server : servers)
            input += "nameserver " + server.toLatin1() + '\n';
        result = co_await run(words(QStringLiteral("resolvconf"), QStringLiteral("-a"), QStringLiteral("tun.") + m_settings.interfaceName,
                                                            QStringLiteral("-m"), QStringLiteral("0"), QStringLiteral("-x")),
                              input);
    }
    if (!result.ok())
        throw EngineError(Code::system, QStringLiteral("Setting DNS through %1 failed: %2").arg(method, firstLine(result.errorOutput)));
}

QCoro::Task<> LinuxTunnel::teardown()
{
    m_tearingDown = true;
    m_trafficTimer.stop();
    QPointer<LinuxTunnel> self(this);
    QJsonObject state;
    {
        QFile file(stateFilePath());
        if (file.open(QIODevice::ReadOnly))
            state = QJsonDocument::fromJson(file.readAll()).object();
    }
    const QString &name = m_settings.interfaceName;
    const QString dns = state.value(QStringLiteral("dns")).toString(m_dnsApplied);
    if (dns == QLatin1String("resolved"))
        co_await run(words(QStringLiteral("resolvectl"), QStringLiteral("revert"), name));
    else if (dns == QLatin1String("resolvconf"))
        co_await run(words(QStringLiteral("resolvconf"), QStringLiteral("-d"), QStringLiteral("tun.") + name, QStringLiteral("-f")));
    if (!self)
        co_return;
    m_dnsApplied.clear();

    // Rules by priority and the table's routes, in both families; -force
    // goes on past the ones that are not there.
    QString rules;
    for (int i = 0; i < 2; ++i) {
        rules += QStringLiteral("rule del priority %1\n").arg(m_settings.rulePriority);
        rules += QStringLiteral("rule del priority %1\n").arg(m_settings.rulePriority + 1);
    }
    rules += QStringLiteral("route flush table %1\n").arg(m_settings.table);
    co_await run(words(QStringLiteral("ip"), QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")), rules.toUtf8());
    co_await run(words(QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")), rules.toUtf8());
    co_await run(words(QStringLiteral("nft"), QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), nftTableName()));
    if (!self)
        co_return;
    if (interfaceExists(name))
        co_await run(words(QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), name));
    if (!self)
        co_return;

    if (m_userspace) {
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
    QFile::remove(stateFilePath());
    m_dirty = false;
    m_tearingDown = false;
}

QCoro::Task<> LinuxTunnel::stop()
{
    ++m_generation; // a start in flight gives up at its next step
    QPointer<LinuxTunnel> self(this);
    if (m_busy) {
        co_await qCoro(this, &LinuxTunnel::operationFinished, std::chrono::milliseconds(15s));
        if (!self)
            co_return;
        if (m_busy)
            throw EngineError(Code::busy, QStringLiteral("The running start or stop did not finish"));
    }
    if (m_stage == QLatin1String("disconnected") && !m_dirty)
        co_return;
    m_busy = true;
    if (m_stage != QLatin1String("disconnected"))
        setStage(QStringLiteral("disconnecting"));
    co_await teardown();
    if (!self)
        co_return;
    setStage(QStringLiteral("disconnected"));
    m_busy = false;
    Q_EMIT operationFinished();
}

QCoro::Task<> LinuxTunnel::recover()
{
    m_busy = true;
    co_await teardown();
    m_busy = false;
}

void LinuxTunnel::readCounters()
{
    const auto counters = interfaceCounters(m_settings.interfaceName);
    if (!counters) {
        tunnelDied(QStringLiteral("the interface disappeared"));
        return;
    }
    Q_EMIT traffic(counters->first, counters->second);
}

void LinuxTunnel::tunnelDied(const QString &why)
{
    if (m_stage == QLatin1String("disconnected") || m_tearingDown)
        return;
    qCWarning(lcDaemon).noquote() << "The tunnel went down:" << why;
    m_trafficTimer.stop();
    if (m_busy) {
        // A start in flight notices by itself and tears down.
        ++m_generation;
        return;
    }
    setStage(QStringLiteral("disconnected"));
    m_busy = true;
    [](QPointer<LinuxTunnel> self) -> QCoro::Task<> {
        co_await self->teardown();
        if (self) {
            self->m_busy = false;
            Q_EMIT self->operationFinished();
        }
    }(this);
}
