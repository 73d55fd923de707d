#pragma once

#include "core/tunnelstage.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>

// The service that runs the tunnel outside the program: it brings the
// AmneziaWG interface up and down and reports the stage and the traffic.
// Calls complete when the service has taken the request; the stage reached is
// learnt from stageReported or currentStage. Callers apply the time limits.
// A backend may live out of process: everything here is a request and an
// event, nothing is shared memory.
class TunnelService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Prepares the service; `name` names the tunnel interface and the system
    // service that carries it.
    virtual QCoro::Task<> initialize(QString name, QString vpnName, QString appGroup) = 0;
    // The service's stage by name (see stageFromName).
    virtual QCoro::Task<QString> currentStage() = 0;
    // Brings the tunnel up. A refusal throws AppError::tunnelRefusal; a code
    // containing "not given" means the user did not allow creating a VPN.
    virtual QCoro::Task<> start(QString serverAddress, QString configText, QString extensionId) = 0;
    // Brings the tunnel down.
    virtual QCoro::Task<> stop() = 0;

Q_SIGNALS:
    // One per change of the service's stage, by name ("connected").
    void stageReported(const QString &stageName);
    // Traffic since the tunnel came up: a map with "totalDownload" (bytes, a
    // number or the text of one). Anything else counts as zero.
    void trafficReported(const QVariant &event);
};
