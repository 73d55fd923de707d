#pragma once

#include "core/tunnelstage.h"

#include <QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QStringList>

// Bytes through the tunnel since it came up.
struct TunnelTraffic {
    quint64 received = 0;
    quint64 sent = 0;
    bool operator==(const TunnelTraffic &) const = default;
};
Q_DECLARE_METATYPE(TunnelTraffic)

// What a start hands to the service.
struct TunnelStartRequest {
    QString serverAddress; // the configuration's endpoint
    QString configText;    // the AmneziaWG configuration text
    QString extensionId;   // the platform's tunnel extension
    // "address:port" ("[v6]:port") of the service API's hosts as last reached:
    // while leak protection blocks with the tunnel down (a rebuild), these
    // stay reachable so that a fresh configuration can still be fetched.
    QStringList reachableWhileBlocked;
};

// How a stop leaves leak protection (the service's block of everything that
// would leave outside the tunnel).
enum class TunnelStopMode {
    LiftProtection, // the user's own disconnect, a quit: everything goes
    KeepProtection, // a rebuild or reconnect: the tunnel goes, the block stays
};

// The service that runs the tunnel outside the program: it brings the
// AmneziaWG interface up and down and reports the stage and the traffic.
// Calls complete when the service has taken the request; the stage reached is
// learnt from stageReported or currentStage. Callers apply the time limits.
// A backend may live out of process: everything here is a request and an
// event, nothing is shared memory. A new backend is one subclass.
class TunnelService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Prepares the service; `name` names the tunnel interface and the system
    // service that carries it.
    virtual QCoro::Task<> initialize(QString name, QString vpnName, QString appGroup) = 0;
    // The service's stage now; a stage the backend does not know reads as
    // disconnected.
    virtual QCoro::Task<TunnelStage> currentStage() = 0;
    // Brings the tunnel up. A refusal throws AppError::tunnelRefusal with a
    // code of TunnelProtocol::Code; a code containing "not given" means the
    // user did not allow creating a VPN.
    virtual QCoro::Task<> start(TunnelStartRequest request) = 0;
    // Brings the tunnel down.
    virtual QCoro::Task<> stop(TunnelStopMode mode) = 0;
    // Whether the service's leak protection is in force, as it last said.
    virtual bool isProtecting() const { return false; }

    // Whether a refusal with this code is for the user to act on (the service
    // is missing or refuses this user, the server needs other tools, did not
    // answer, or DNS cannot be set), so its message belongs in the tips.
    static bool isUserFacingRefusal(const QString &code);

Q_SIGNALS:
    // One per change of the service's stage; a stage the backend does not
    // know arrives as noConnection.
    void stageReported(TunnelStage stage);
    // Traffic since the tunnel came up.
    void trafficReported(const TunnelTraffic &traffic);
    // The service went away (the tunnel it ran is reported disconnected right
    // after), and later answers again (its stage is reported first).
    void serviceLost();
    void serviceReturned();
};
