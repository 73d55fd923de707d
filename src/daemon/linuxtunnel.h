#pragma once

#include "tunnelengine.h"

#include <QPointer>
#include <QTimer>

class QProcess;

// The tunnel on Linux: a WireGuard interface (in the kernel when it can,
// else the userspace implementation), its keys and peer through one
// `wg setconf`, addresses, routes and policy rules through one `ip -batch`
// per address family, and Smart VPN blocks as one nftables interval set in
// one `nft -f` transaction, loaded while the interface is made. What it sets
// up is written to a state file first, so a stop, a SIGTERM or the next start
// after a crash removes all of it.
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
        QString dnsMethod = QStringLiteral("auto"); // auto, resolved, resolvconf, none
        bool tryKernel = true;
    };

    explicit LinuxTunnel(Settings settings, QObject *parent = nullptr);
    ~LinuxTunnel() override;

    QString stage() const override { return m_stage; }
    QCoro::Task<> start(TunnelConfig config) override;
    QCoro::Task<> stop() override;

    // Removes whatever an earlier run left behind (interface, rules, routes,
    // nftables table, DNS, userspace process). Run at daemon start.
    QCoro::Task<> recover();

    const Settings &settings() const { return m_settings; }

Q_SIGNALS:
    void operationFinished();

private:
    struct Result {
        bool started = false;
        int exitCode = -1;
        QByteArray errorOutput;
        bool ok() const { return started && exitCode == 0; }
    };

    // `command`: the program, then its arguments.
    QCoro::Task<Result> run(QStringList command, QByteArray input = {});
    QCoro::Task<> bringUp(TunnelConfig config, quint64 generation);
    // The interface, its keys and peer, its addresses and routes.
    QCoro::Task<> configureInterface(const TunnelConfig &config, bool amneziaWg, const QString &v4Lines, const QString &v6Lines,
                                     quint64 generation);
    QCoro::Task<> createInterface(bool amneziaWg, quint64 generation);
    QCoro::Task<> setDns(const TunnelConfig &config);
    QCoro::Task<> teardown();
    void checkCurrent(quint64 generation) const;
    void setStage(const QString &stage);
    void readCounters();
    void tunnelDied(const QString &why);
    QString stateFilePath() const;
    void writeState(const QString &key, const QString &value);
    QString nftTableName() const;
    // The nftables table that marks packets for the Smart VPN blocks.
    QString markingScript(const TunnelConfig &config, bool v4Set, bool v6Set) const;
    QString uapiSocketPath(bool amneziaWg) const;

    Settings m_settings;
    QString m_stage = QStringLiteral("disconnected");
    bool m_busy = false;
    quint64 m_generation = 0;
    bool m_dirty = true;          // something may be set up (or left over)
    bool m_tearingDown = false;
    QPointer<QProcess> m_userspace;
    QString m_dnsApplied;         // the method that set DNS, for its undo
    QTimer m_trafficTimer;
};
