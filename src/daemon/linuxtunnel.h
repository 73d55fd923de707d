#pragma once

#include "leakguard.h"
#include "nftables.h"
#include "tunnelengine.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

class QProcess;

// The tunnel on Linux: a WireGuard interface (in the kernel when it can,
// else the userspace implementation), its keys and peer through one
// `wg setconf`, addresses, routes and policy rules through one `ip -batch`
// per address family, and leak protection with the Smart VPN marking as one
// nftables table (LeakGuard) loaded while the interface is made and in force
// before the interface is up. A start is done once the first handshake with
// the server is seen. What it sets up is written to a state file first, so a
// stop or the next start after a crash or SIGTERM removes it; after either,
// the table stays and keeps blocking until a client lifts it (or
// removeLeftovers, the service's --lift-protection).
class LinuxTunnel : public TunnelEngine
{
    Q_OBJECT
public:
    struct Settings {
        QString interfaceName = QStringLiteral("tovra");
        QString runtimeDir = QStringLiteral("/run/tovra");
        quint32 fwMark = 0x7476;     // the tunnel's own UDP packets
        quint32 routeMark = 0x7477;  // packets nftables picked for the tunnel
        int table = 0x7476;          // the tunnel's routing table
        int rulePriority = 30200;    // and the next one
        QString dnsMethod = QStringLiteral("auto"); // auto, resolved, resolvconf, file
        QString resolvConf = QStringLiteral("/etc/resolv.conf");
        bool tryKernel = true;
        // How long a start waits for the first handshake. WireGuard sends
        // an initiation at once and again every 5 s: this sees three.
        std::chrono::milliseconds handshakeLimit = std::chrono::milliseconds(12000);
    };

    explicit LinuxTunnel(Settings settings, QObject *parent = nullptr);
    ~LinuxTunnel() override;

    QString stage() const override { return m_stage; }
    bool protection() const override { return m_protection; }
    bool busy() const override { return m_busy; }
    QList<AllowedEndpoint> allowed() const override { return m_protection ? m_allow : QList<AllowedEndpoint>(); }
    QCoro::Task<> start(TunnelConfig config, QList<AllowedEndpoint> allow) override;
    QCoro::Task<> stop(bool keepProtection) override;
    // SIGTERM's stop: protection stays, as with stop(true), but nothing is
    // kept for a next start of this process.
    QCoro::Task<> stopForExit();

    // Removes whatever an earlier run left behind (interface, rules, routes,
    // DNS, userspace process). When that run's nftables table is still
    // there, it keeps blocking (replaced by the block alone). Run at daemon
    // start.
    QCoro::Task<> recover();
    // Removes everything an earlier run left, the block too. False when the
    // table could not be removed.
    QCoro::Task<bool> removeLeftovers();

    const Settings &settings() const { return m_settings; }
    // The file InstanceLock holds while a process acts on this interface.
    QString lockFilePath() const;

Q_SIGNALS:
    void operationFinished();
    void endpointLookedUp(); // internal

private:
    struct Result {
        bool started = false;
        int exitCode = -1;
        QByteArray errorOutput;
        QByteArray output;
        bool ok() const { return started && exitCode == 0; }
    };

    // `command`: the program, then its arguments.
    QCoro::Task<Result> run(QStringList command, QByteArray input = {}, bool keepOutput = false);
    QCoro::Task<> bringUp(TunnelConfig config, QList<AllowedEndpoint> allow, quint64 generation);
    // The Endpoint host's address (the host itself when it is one).
    QCoro::Task<QString> resolveEndpoint(QString host, quint64 generation);
    QCoro::Task<> createInterface(bool amneziaWg, quint64 generation);
    // Started, not waited for.
    void forgetStaleFlows(QList<IpBlock> ownAddresses);
    QCoro::Task<> setDns(QList<QHostAddress> servers);
    QCoro::Task<> restoreDns(QJsonObject state);
    QCoro::Task<> waitForHandshake(TunnelConfig config, bool amneziaWg, quint64 generation);
    QCoro::Task<bool> handshakeSeen(bool amneziaWg);
    // Removes the tunnel and everything around it but the nftables table.
    // With `keepDevice` a userspace tunnel's process and interface stay,
    // down and without addresses, routes or peers, for the next start.
    QCoro::Task<> teardownTunnel(bool keepDevice = false);
    // The table with the block alone, or none; then the stage and state file follow.
    QCoro::Task<> keepBlocking(QList<AllowedEndpoint> allow);
    // The error, or empty once the table is gone.
    QCoro::Task<QString> liftProtection();
    // Not busy any more; wakes the stops that wait.
    void finishOperation();
    QCoro::Task<Nftables::Result> loadTable(QString script);
    // Whether an nftables listing of tables shows this service's.
    bool listsOwnTable(const QString &listing) const;
    // Loads the table again when something else removed it.
    QCoro::Task<> checkProtection();
    void checkCurrent(quint64 generation) const;
    void setStage(const QString &stage);
    void setProtection(bool protection);
    void readCounters();
    void tunnelDied(const QString &why);
    QString stateFilePath() const;
    QString resolvBackupPath() const;
    QJsonObject readState() const;
    // m_state to the file, whole.
    void saveState() const;
    // Sets entries of m_state, then saves it once.
    void writeState(std::initializer_list<std::pair<QString, QJsonValue>> entries);
    void dropState();
    void forgetTunnelState();
    QString nftTableName() const;
    QString uapiSocketPath(bool amneziaWg) const;
    QJsonValue endpointToJson() const; // the remembered Endpoint address, or null

    Settings m_settings;
    LeakGuard m_guard;
    Nftables m_nft;
    // What the table's bypass sets hold, when known (a block leaves them).
    std::optional<LeakGuard::BypassSets> m_setsInTable;
    // What the table holds, to load it again: the tunnel's for this
    // configuration, or (none) the block alone for m_allow.
    std::optional<TunnelConfig> m_tableConfig;
    int m_tableLoads = 0; // scripts under way
    bool m_checkingProtection = false;
    QTimer m_protectionCheck;
    QString m_stage = QStringLiteral("disconnected");
    bool m_protection = false;
    QList<AllowedEndpoint> m_allow; // of the last start, for the block alone
    // The Endpoint's name and the address it had at the last start that
    // connected: what a rebuild uses when no lookup of the name succeeds
    // while the block refuses DNS.
    QString m_endpointName;
    QString m_endpointAddress;
    bool m_cancelKeepsProtection = false; // a stop that keeps it overtook the start
    bool m_busy = false;
    quint64 m_generation = 0;
    bool m_dirty = true;          // some of the tunnel may be set up (or left over)
    bool m_tearingDown = false;
    QPointer<QProcess> m_userspace;
    bool m_deviceAmneziaWg = false; // what m_userspace runs
    bool m_parked = false;          // m_userspace kept by a stop that kept protection
    bool m_exiting = false;         // the process ends after this stop
    QString m_dnsApplied;         // the method that set DNS, for its undo
    int m_dnsInterfaceIndex = 0;  // the link systemd-resolved was told about
    QTimer m_trafficTimer;
    // What the state file holds: read once, from the run before, by
    // recover() or removeLeftovers(); after that the file follows it.
    QJsonObject m_state;
};
